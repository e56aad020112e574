// The global shortcut through the desktop's GlobalShortcuts portal: a mock portal on the test
// services' private session bus (ORVALLO_TEST_DBUS) and the real Wayland backend under
// DesktopIntegration. Registration with and without a bind, the desktop's trigger, a
// refused bind, a missing interface, a portal that never answers, one that leaves, held
// keys, and Insert on Wayland.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/desktop/desktop_integration.h"
#include "app/desktop/wayland/wayland_backend.h"
#include "model/interface_language.h"
#include "support/mock_portal.h"

namespace orvallo::desktop {
namespace {

using testing::MockPortal;
using Kind = ShortcutState::Kind;

// Short enough for a test, long enough for a loaded machine to answer a live portal.
const GlobalShortcutsPortal::Limits kLimits{std::chrono::milliseconds(1500),
                                            std::chrono::milliseconds(1500),
                                            std::chrono::milliseconds(1500)};

// A Localize callback that looks up each key in English with no arguments, for setLocalizer and
// the state-text functions.
Localize english() {
  return [](std::string_view key) { return localized(InterfaceLanguage::english, key, {}); };
}

// The same English lookup as a plain string, used to build the messages the tests expect.
std::string english(std::string_view key) {
  return localized(InterfaceLanguage::english, key, {});
}

// Fixture for one or more registrations per test; its fields hold what the latest registration
// returned, how long it took, and the messages and presses it produced.
class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override { ORVALLO_REQUIRE_TEST_BUS(); }
  // The integration goes before the mock portal it talks to, and the named client connection is
  // dropped last, once nothing uses it. Every step tolerates an empty fixture, because the table
  // tests call this before their first case too.
  void TearDown() override {
    integration.reset();
    portal.reset();
    if (!clientName.isEmpty()) QDBusConnection::disconnectFromBus(clientName);
  }

  // Starts a portal that behaves so (none: no portal on the bus), then registers.
  void registerWith(std::optional<MockPortal::Behaviour> behaviour) {
    // The counter lives across all tests in the process, so each registration gets fresh bus
    // names; the third call uses "portal-3" and "client-3", and no name from an earlier case is
    // reused.
    static int count = 0;
    ++count;
    if (behaviour) {
      portal = std::make_unique<MockPortal>(QStringLiteral("portal-%1").arg(count), *behaviour);
      ASSERT_TRUE(portal->isRegistered());
    }
    // The client's connection name is kept so TearDown can disconnect exactly this connection.
    clientName = QStringLiteral("client-%1").arg(count);
    integration = std::make_unique<DesktopIntegration>(
        std::make_unique<WaylandBackend>(testing::connectToTestBus(clientName), kLimits));
    integration->setLocalizer(english());
    // The callbacks are wired before registering so that no press or message during registration
    // is lost.
    integration->onHotKey = [this] { ++presses; };
    integration->onShortcutMessage = [this](const std::string& m) { messages.push_back(m); };
    // A dialog parent is passed on only when a case sets one; otherwise the integration has none.
    if (dialogParent) integration->setDialogParent(dialogParent);
    QElapsedTimer elapsed;
    elapsed.start();
    // The time taken is recorded so a test can check that registration returns without blocking on
    // the portal.
    returned = integration->registerShortcut();
    registerTook = elapsed.elapsed();
  }
  // Waits up to 8000 ms by default for the state to leave pending, longer than the three 1500 ms
  // limits together, and returns false if it never does.
  bool settled(int milliseconds = 8000) {
    return QTest::qWaitFor([&] { return integration->shortcutState().kind != Kind::pending; },
                           milliseconds);
  }
  // Compares with ==, so an extra press past count keeps this false until the 3 s wait runs out.
  bool pressesReach(int count) {
    return QTest::qWaitFor([&] { return presses == count; }, 3000);
  }

  std::unique_ptr<MockPortal> portal;
  QString clientName;
  std::unique_ptr<DesktopIntegration> integration;
  std::optional<std::string> returned;
  qint64 registerTook = 0;
  std::vector<std::string> messages;
  int presses = 0;
  std::function<QWindow*()> dialogParent;
};

// One table row per portal behaviour: each must end in the expected state and keys, with no
// message or exactly one, the expected sequence of portal calls, and the expected numbers of
// requests and sessions closed.
TEST_F(PortalTest, RegistrationEndsInOneStateAndAtMostOneMessage) {
  using Silent = MockPortal::Silent;
  // A default Behaviour is a portal that answers every call; each named variant changes one field
  // of it.
  MockPortal::Behaviour fresh, bound, cancels, leavesOut, lacksInterface, noReply, noResponse,
      noDialogAnswer;
  bound.alreadyBound = true;
  cancels.bindCode = desktop::portal::kCancelled;
  leavesOut.bindLeavesOut = true;
  lacksInterface.hasInterface = false;
  noReply.silent = Silent::createReply;
  noResponse.silent = Silent::createResponse;
  noDialogAnswer.silent = Silent::bindResponse;
  struct Case {
    const char* name;
    std::optional<MockPortal::Behaviour> portal;  // none: no portal on the bus
    QStringList calls;
    Kind kind;
    std::string keys;
    std::string_view message;  // empty: none
    int requestsClosed;
    int sessionsClosed;
  };
  const QStringList all = {"CreateSession", "ListShortcuts", "BindShortcuts"};
  const QStringList listed = {"CreateSession", "ListShortcuts"};
  const QStringList created = {"CreateSession"};
  const auto refused = texts::kPortalRefused;
  const auto missing = texts::kPortalMissing;
  const auto silent = texts::kPortalNoAnswer;
  // In this table a refused or incomplete bind expects the session closed and no request, a call
  // left unanswered expects one request closed, and a bind dialog that never ends expects one of
  // each.
  const std::vector<Case> cases = {
      {"first start: bound to the desktop's keys", fresh, all, Kind::on, "Ctrl+Alt+D", {}, 0, 0},
      {"bound before: no second bind", bound, listed, Kind::on, "Ctrl+Alt+D", {}, 0, 0},
      {"the user cancels the bind", cancels, all, Kind::byCommand, {}, refused, 0, 1},
      {"the bind leaves it out", leavesOut, all, Kind::byCommand, {}, refused, 0, 1},
      {"no such interface", lacksInterface, {}, Kind::byCommand, {}, missing, 0, 0},
      {"no portal on the bus", std::nullopt, {}, Kind::byCommand, {}, missing, 0, 0},
      {"CreateSession never returns", noReply, created, Kind::byCommand, {}, silent, 1, 0},
      {"its Response never comes", noResponse, created, Kind::byCommand, {}, silent, 1, 0},
      {"the bind dialog never ends", noDialogAnswer, all, Kind::byCommand, {}, silent, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's integration, portal and connection; messages are cleared
    // separately because TearDown leaves them.
    TearDown();
    messages.clear();
    registerWith(c.portal);
    // Nothing waits for the portal: the answer comes through the event loop.
    EXPECT_EQ(returned, std::nullopt);
    EXPECT_EQ(integration->shortcutState().kind, Kind::pending);
    EXPECT_LT(registerTook, 1000);
    // The ticker counts 50 ms ticks while settled() waits; a case that waits out a 1500 ms limit
    // gives about 30, so more than 10 shows that the event loop was not blocked.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    ASSERT_TRUE(settled()) << "no outcome within the time limits";
    // Waiting for a time limit, the event loop ran on.
    if (c.message == silent) {
      EXPECT_GT(ticks, 10) << "the event loop stood still";
    }
    EXPECT_EQ(integration->shortcutState().kind, c.kind);
    EXPECT_EQ(integration->shortcutState().keys, c.keys);
    // An empty message in the table means no message at all is expected.
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{english(c.message)});
    }
    // The no-portal case has no mock, so the call and close counts are checked only when one was
    // started.
    if (portal) {
      EXPECT_EQ(portal->calls, c.calls);
      // Closing a request or session can happen after the state settles, so each count is polled
      // for up to 2 s rather than read once.
      EXPECT_TRUE(QTest::qWaitFor([&] { return portal->requestsClosed == c.requestsClosed; }, 2000))
          << portal->requestsClosed << " requests closed";
      EXPECT_TRUE(QTest::qWaitFor([&] { return portal->sessionsClosed == c.sessionsClosed; }, 2000))
          << portal->sessionsClosed << " sessions closed";
    }
    // Only the rows whose calls include BindShortcuts reach here, and each of them has a portal.
    // Exactly one bind must have been asked, carrying the shortcut's id, its description and its
    // preferred trigger.
    if (c.calls.contains("BindShortcuts")) {
      ASSERT_EQ(portal->bindAsked.size(), 1);
      EXPECT_EQ(portal->bindAsked[0].id, "toggle-dictation");
      EXPECT_EQ(portal->bindAsked[0].properties.value("description").toString(),
                "Start and stop dictation");
      EXPECT_EQ(portal->bindAsked[0].properties.value("preferred_trigger").toString(),
                "CTRL+SHIFT+space");
    }
  }
}

// The desktop's bind dialog is attached to our window while it shows, named as the portal
// documents it for X11 (and Xwayland): "x11:" and the XID in hexadecimal.
TEST_F(PortalTest, TheBindDialogBelongsToTheWindowShown) {
  // The handle below is an X11 window id, so the test needs Qt running on xcb.
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs the test display (ORVALLO_TEST_DISPLAY)";
  QWindow window;
  window.resize(240, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The XID in lowercase hexadecimal without a 0x prefix; a window id of 4194310 gives
  // "x11:400006".
  const QString shown = QStringLiteral("x11:") + QString::number(window.winId(), 16);
  struct Case {
    const char* name;
    std::function<QWindow*()> parent;  // null: none set
    bool visible;
    QString expected;
  };
  // Only a callback that returns a window that is currently visible should give the bind a parent;
  // no callback, a hidden window or a null result should give an empty string.
  const std::vector<Case> cases = {
      {"no window given", nullptr, true, QString()},
      {"the window shows", [&] { return &window; }, true, shown},
      {"the window is hidden", [&] { return &window; }, false, QString()},
      {"no window at the moment", [] { return nullptr; }, true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // Visibility is set before registering so the bind sees the case's state.
    window.setVisible(c.visible);
    dialogParent = c.parent;
    registerWith(MockPortal::Behaviour{});
    ASSERT_TRUE(settled());
    // value(2) gives an empty string when fewer than three calls were made, so a missing bind
    // fails here instead of reading out of range.
    ASSERT_EQ(portal->calls.value(2), "BindShortcuts");
    EXPECT_EQ(portal->bindParentWindow, c.expected);
  }
}

// The shortcut is already bound, so registration reaches on without a bind dialog.
TEST_F(PortalTest, HeldKeysCountOnceAndOnlyOurShortcutCounts) {
  MockPortal::Behaviour b;
  b.alreadyBound = true;
  registerWith(b);
  ASSERT_TRUE(settled());
  ASSERT_EQ(integration->shortcutState().kind, Kind::on);

  // The first activation is one press. Repeats with the keys still down, and an activation of
  // another shortcut id, add nothing. After the deactivate, the next activation is the second
  // press.
  portal->activate(1000);
  ASSERT_TRUE(pressesReach(1));
  // The desktop repeats Activated while the keys stay down; another shortcut is not ours.
  portal->activate(1030);
  portal->activate(1060);
  portal->activate(1200, QStringLiteral("another-shortcut"));
  portal->deactivate(1100);
  portal->activate(1300);
  ASSERT_TRUE(pressesReach(2));
  // A desktop that sends no Deactivated: a press well after the last one still counts.
  portal->activate(3000);
  ASSERT_TRUE(pressesReach(3));
  // pressesReach checks for equality, so this extra wait catches a late fourth press.
  QTest::qWait(200);
  EXPECT_EQ(presses, 3);
}

TEST_F(PortalTest, KeysChangedInTheDesktopSettingsAreShown) {
  MockPortal::Behaviour b;
  b.alreadyBound = true;
  registerWith(b);
  ASSERT_TRUE(settled());
  int changes = 0;
  // Connected after settling, so only changes caused by the new trigger are counted; one trigger
  // change must give exactly one signal.
  QObject::connect(integration.get(), &DesktopIntegration::shortcutStateChanged,
                   [&] { ++changes; });
  portal->changeTrigger(QStringLiteral("Super+Space"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return integration->shortcutState().keys == "Super+Space"; }, 3000));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shortcutStateText(integration->shortcutState(), english()),
            "Global shortcut on: Super+Space starts and stops dictation in any app.");
}

// After a successful registration, the portal leaving the bus must turn the state to byCommand
// with the kPortalGone reason, with one message only.
TEST_F(PortalTest, APortalThatLeavesMidSessionIsReportedOnce) {
  registerWith(MockPortal::Behaviour{});
  ASSERT_TRUE(settled());
  ASSERT_EQ(integration->shortcutState().kind, Kind::on);
  portal->leave();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return integration->shortcutState().kind == Kind::byCommand; }, 5000));
  EXPECT_EQ(integration->shortcutState().reason, texts::kPortalGone);
  // Gives a duplicate message time to arrive before checking that there is exactly one.
  QTest::qWait(200);
  EXPECT_EQ(messages, std::vector<std::string>{english(texts::kPortalGone)});
}

// A connection named "no-bus" that was never opened, so any portal call fails; Insert works
// without it.
TEST(WaylandInsert, CopiesAndSaysSo) {
  // No bus at all: Insert does not need the portal.
  DesktopIntegration integration(
      std::make_unique<WaylandBackend>(QDBusConnection(QStringLiteral("no-bus")), kLimits));
  integration.setLocalizer(english());
  // A target is remembered first; on Wayland the text is still copied rather than pasted.
  integration.rememberTarget();
  // The clipboard starts with other text, so finding "Hello" there shows Insert replaced it.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));

  std::optional<InsertOutcome> outcome;
  ASSERT_TRUE(integration.insert("Hello", [&](InsertOutcome o) { outcome = o; }));
  // On Wayland the outcome callback runs before insert returns.
  ASSERT_TRUE(outcome) << "decided at once";
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::copied);
  EXPECT_EQ(outcome->message, "Copied. Paste it with Ctrl+V where you want it.");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello");

  outcome.reset();
  // Empty text gives nothingToPaste, and the clipboard keeps the previous "Hello".
  ASSERT_TRUE(integration.insert("", [&](InsertOutcome o) { outcome = o; }));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::nothingToPaste);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello");

  // Without a bus the portal is missing: the command is what is left, said once.
  std::vector<std::string> messages;
  integration.onShortcutMessage = [&](const std::string& m) { messages.push_back(m); };
  // Registration returns no message itself; the missing portal is reported through the state and
  // one message.
  EXPECT_EQ(integration.registerShortcut(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return integration.shortcutState().kind == ShortcutState::Kind::byCommand; }, 2000));
  EXPECT_EQ(messages, std::vector<std::string>{english(texts::kPortalMissing)});
}

// In the byCommand state the state text is the general by-command text, not its reason. The keys
// text falls back to Ctrl+Shift+Space when the state carries no keys.
TEST(ShortcutTexts, StatesAndNewTextsInEveryLanguage) {
  const Localize en = english();
  EXPECT_EQ(shortcutStateText({Kind::on, {}, {}}, en),
            "Global shortcut on: Ctrl+Shift+Space starts and stops dictation in any app.");
  EXPECT_EQ(shortcutStateText({Kind::off, {}, texts::kShortcutTaken}, en),
            english(texts::kShortcutTaken));
  EXPECT_EQ(shortcutStateText({Kind::byCommand, {}, texts::kPortalGone}, en),
            english(texts::kStateByCommand));
  EXPECT_EQ(shortcutKeysText({Kind::on, "Super+D", {}}, en), "Super+D");
  EXPECT_EQ(shortcutKeysText({Kind::byCommand, {}, texts::kPortalMissing}, en), "Ctrl+Shift+Space");
  // The toggle command must name the desktop program, not this test binary.
  EXPECT_EQ(toggleCommand(), "orvallo-desktop --toggle") << "this program is not the app";

  // Every one of these keys must have its own translation in both Chinese variants; a lookup that
  // returns the key itself counts as missing, and storedText names the language in the failure
  // output.
  for (InterfaceLanguage language :
       {InterfaceLanguage::traditionalChinese, InterfaceLanguage::simplifiedChinese}) {
    for (std::string_view key :
         {texts::kCopiedPasteByHand, texts::kShortcutDescription, texts::kPortalRefused,
          texts::kPortalMissing, texts::kPortalNoAnswer, texts::kPortalGone, texts::kStatePending,
          texts::kStateOn, texts::kStateByCommand, texts::kWhereToBind, texts::kCopyCommand}) {
      const std::string text = localized(language, key, {});
      EXPECT_NE(text, key) << storedText(language) << ": " << key;
    }
  }
}

}  // namespace
}  // namespace orvallo::desktop
