// DesktopIntegration on the test backend: the order of the insertion steps, what each
// failure leaves on the clipboard, the target rule, the shortcut hand-over and the texts.
#include "app/desktop/desktop_integration.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "app/desktop/delivery.h"  // the texts of the delivery
#include "app/desktop/test/test_backend.h"
#include "model/interface_language.h"

namespace orvallo::desktop {
namespace {

constexpr WindowId kEditor = 7;
constexpr WindowId kTerminal = 8;
constexpr WindowId kOurs = 9;
const std::string kBefore = "clipboard before";

Localize english() {
  return [](std::string_view key) { return localized(InterfaceLanguage::english, key, {}); };
}

std::string clipboardText() {
  return QGuiApplication::clipboard()->text().toStdString();
}

class DesktopIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = {};
    desktop.windows = {{kEditor, "Editor"}, {kTerminal, "Terminal"}, {kOurs, "Parlanto"}};
    desktop.own = {kOurs};
    integration =
        std::make_unique<DesktopIntegration>(std::make_unique<TestBackend>(&desktop, &log));
    integration->setLocalizer(english());
    // The pause is held until the test lets it end.
    integration->setWait(
        [this](std::chrono::milliseconds delay, QObject*, std::function<void()> then) {
          waits.push_back(delay);
          pending = std::move(then);
        });
    QGuiApplication::clipboard()->setText(QString::fromStdString(kBefore));
  }

  // The user starts a dictation in `window`, then comes back to our window.
  void startDictationIn(WindowId window) {
    desktop.active = window;
    integration->rememberTarget();
    desktop.active = kOurs;
  }

  // Runs insert and, when it paused, ends the pause; returns the outcome (if any).
  std::optional<InsertOutcome> insertAndWait(const std::string& text) {
    std::optional<InsertOutcome> outcome;
    EXPECT_TRUE(integration->insert(text, [&](InsertOutcome o) { outcome = o; }));
    if (pending) {
      EXPECT_FALSE(outcome) << "the outcome came before the pause ended";
      auto then = std::move(pending);
      pending = nullptr;
      then();
    }
    return outcome;
  }

  TestBackend::Desktop desktop;
  TestBackend::Log log;
  std::unique_ptr<DesktopIntegration> integration;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> pending;
};

struct InsertCase {
  const char* name;
  std::function<void(TestBackend::Desktop&)> change;  // applied after the target is remembered
  std::string text;
  InsertOutcome::Kind kind;
  std::string_view message;  // English key, empty for none
  bool clipboardFilled;
  int raises;
  bool paused;
};

TEST_F(DesktopIntegrationTest, InsertFollowsItsStepsInOrder) {
  using K = InsertOutcome::Kind;
  const std::vector<InsertCase> cases = {
      {"pasted", [](auto&) {}, "Hello", K::pasted, {}, true, 1, true},
      {"empty text", [](auto&) {}, "", K::nothingToPaste, {}, false, 0, false},
      {"target closed", [](auto& d) { d.windows.erase(kEditor); }, "Hello", K::failed,
       texts::kMissingTarget, false, 0, false},
      {"no XTest", [](auto& d) { d.keysWork = false; }, "Hello", K::failed, texts::kPermission,
       false, 0, false},
      {"activation refused", [](auto& d) { d.activationRefused = true; }, "Hello", K::failed,
       texts::kNotActive, true, 1, false},
      {"target stays behind", [](auto& d) { d.activationIgnored = true; }, "Hello", K::failed,
       texts::kNotActive, true, 1, true},
      {"keys not sent", [](auto& d) { d.pasteFails = true; }, "Hello", K::failed,
       texts::kPasteNotSent, true, 1, true},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log = {};
    waits.clear();
    startDictationIn(kEditor);
    c.change(desktop);

    std::optional<InsertOutcome> outcome = insertAndWait(c.text);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_EQ(outcome->message, c.message.empty()
                                    ? std::string()
                                    : localized(InterfaceLanguage::english, c.message, {}));
    EXPECT_EQ(clipboardText(), c.clipboardFilled ? c.text : kBefore);
    EXPECT_EQ(log.raises, c.raises);
    EXPECT_EQ(log.pastes, c.kind == K::pasted ? 1 : 0);
    if (c.kind == K::pasted) {
      EXPECT_EQ(log.pastedInto, kEditor);
    }
    EXPECT_EQ(waits, c.paused ? std::vector{DesktopIntegration::kActivationWait}
                              : std::vector<std::chrono::milliseconds>{});
    EXPECT_FALSE(integration->isInserting());
  }
}

std::string primarySelectionText() {
  return QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
}

TEST_F(DesktopIntegrationTest, EachWindowIsSentItsOwnPasteKeys) {
  // Shift+Insert pastes the PRIMARY selection, which only a session with one (X11) offers;
  // elsewhere the text is copied and the status says how to paste it.
  const bool hasSelection = QGuiApplication::clipboard()->supportsSelection();
  const std::string byHand =
      "Copied. Paste it into Terminal with its paste keys, usually Ctrl+Shift+V or "
      "Shift+Insert.";
  struct Case {
    const char* name;
    std::optional<PasteKeys> keys;  // of the target; nullopt: Control+V, not a terminal
    bool pasted;                    // else copied, with `byHand` for the status
  };
  const std::vector<Case> cases = {
      {"editor", std::nullopt, true},
      {"terminal with Control+Shift+V", PasteKeys::controlShiftV, true},
      {"xterm", PasteKeys::shiftInsert, hasSelection},
      {"terminal without a paste key", PasteKeys::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log = {};
    waits.clear();
    if (c.keys) desktop.pasteKeys = {{kTerminal, *c.keys}};
    if (hasSelection)
      QGuiApplication::clipboard()->setText(QStringLiteral("selected before"),
                                            QClipboard::Selection);
    startDictationIn(kTerminal);
    std::optional<InsertOutcome> outcome = insertAndWait("ls -l");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(clipboardText(), "ls -l");
    if (c.pasted) {
      EXPECT_EQ(outcome->kind, InsertOutcome::Kind::pasted);
      EXPECT_EQ(outcome->message, "");
      EXPECT_EQ(log.raises, 1);
      EXPECT_EQ(log.pastes, 1);
      EXPECT_EQ(log.pastedInto, kTerminal);
      EXPECT_EQ(log.pasteKeys, c.keys.value_or(PasteKeys::controlV));
    } else {
      // No keys are sent, so none can go astray; the target stays where it is.
      EXPECT_EQ(outcome->kind, InsertOutcome::Kind::copied);
      EXPECT_EQ(outcome->message, byHand);
      EXPECT_EQ(log.raises, 0);
      EXPECT_EQ(log.pastes, 0);
      EXPECT_TRUE(waits.empty());
    }
    // The text is the PRIMARY selection where Shift+Insert or the middle button pastes it.
    if (hasSelection && (c.keys == PasteKeys::shiftInsert || c.keys == PasteKeys::none)) {
      EXPECT_EQ(primarySelectionText(), "ls -l");
    } else if (hasSelection) {
      EXPECT_EQ(primarySelectionText(), "selected before");
    }
  }
}

TEST_F(DesktopIntegrationTest, ATerminalWithoutAPasteKeyIsNeverClaimedAsPasted) {
  // Without a name the status says "your app"; without XTest nothing would be sent anyway.
  desktop.windows[kTerminal] = "";
  desktop.keysWork = false;
  desktop.pasteKeys = {{kTerminal, PasteKeys::none}};
  startDictationIn(kTerminal);
  std::optional<InsertOutcome> outcome = insertAndWait("make");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::copied);
  EXPECT_EQ(outcome->message,
            "Copied. Paste it into your app with its paste keys, usually Ctrl+Shift+V or "
            "Shift+Insert.");
  EXPECT_EQ(clipboardText(), "make");
  EXPECT_EQ(log.raises, 0);
}

TEST_F(DesktopIntegrationTest, InsertWithoutTargetAsksForTheShortcut) {
  desktop.active = kOurs;  // the page's button: our own window was in front
  integration->rememberTarget();
  std::optional<InsertOutcome> outcome = insertAndWait("Hello");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message,
            "Start dictation with Ctrl+Shift+Space while your destination app is active, or "
            "use Copy.");
  EXPECT_EQ(clipboardText(), kBefore);
}

TEST_F(DesktopIntegrationTest, TargetIsTheLastOtherWindowInFront) {
  struct Step {
    WindowId active;
    WindowId expectedTarget;
  };
  // Our own window and "no window" keep what was remembered before.
  const std::vector<Step> steps = {{kOurs, 0},       {0, 0},       {kEditor, kEditor},
                                   {kOurs, kEditor}, {0, kEditor}, {kTerminal, kTerminal}};
  for (const Step& step : steps) {
    desktop.active = step.active;
    integration->rememberTarget();
    EXPECT_EQ(integration->target(), step.expectedTarget) << "active " << step.active;
  }
  EXPECT_EQ(integration->targetName(), "Terminal");
  desktop.windows.erase(kTerminal);
  EXPECT_EQ(integration->targetName(), "");
}

TEST_F(DesktopIntegrationTest, SecondInsertWhileOneWaitsIsIgnored) {
  startDictationIn(kEditor);
  int firstCalls = 0, secondCalls = 0;
  ASSERT_TRUE(integration->insert("first", [&](InsertOutcome o) {
    ++firstCalls;
    EXPECT_EQ(o.kind, InsertOutcome::Kind::pasted);
  }));
  EXPECT_TRUE(integration->isInserting());
  EXPECT_FALSE(integration->insert("second", [&](InsertOutcome) { ++secondCalls; }));
  EXPECT_EQ(clipboardText(), "first");
  EXPECT_EQ(log.raises, 1);

  auto then = std::move(pending);
  pending = nullptr;
  then();
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(log.pastes, 1);
  // Once it is done, Insert works again.
  std::optional<InsertOutcome> again = insertAndWait("third");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, InsertOutcome::Kind::pasted);
  EXPECT_EQ(log.pastes, 2);
}

TEST(DesktopIntegrationTimer, PauseRunsOnTheEventLoopAndDiesWithItsOwner) {
  TestBackend::Desktop desktop;
  TestBackend::Log log;
  desktop.windows = {{kEditor, "Editor"}};
  desktop.active = kEditor;
  auto integration =
      std::make_unique<DesktopIntegration>(std::make_unique<TestBackend>(&desktop, &log));
  integration->rememberTarget();

  std::optional<InsertOutcome> outcome;
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_TRUE(integration->insert("Hello", [&](InsertOutcome o) { outcome = o; }));
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
  EXPECT_GE(elapsed.elapsed(), 290);
  EXPECT_EQ(outcome->kind, InsertOutcome::Kind::pasted);

  // Destroyed while it waits: the pause ends without a call.
  outcome.reset();
  ASSERT_TRUE(integration->insert("Hello", [&](InsertOutcome o) { outcome = o; }));
  integration.reset();
  QTest::qWait(400);
  EXPECT_FALSE(outcome);
  EXPECT_EQ(log.pastes, 1);
}

TEST_F(DesktopIntegrationTest, ShortcutPressReachesOnHotKeyThroughTheEventLoop) {
  auto backend = std::make_unique<TestBackend>(&desktop, &log);
  TestBackend* session = backend.get();
  DesktopIntegration own(std::move(backend));
  EXPECT_EQ(own.registerShortcut(), std::nullopt);

  session->press();  // before the store set onHotKey: nothing
  QCoreApplication::processEvents();

  int presses = 0;
  own.onHotKey = [&] { ++presses; };
  session->press();
  EXPECT_EQ(presses, 0) << "called inside the backend's event handling";
  QCoreApplication::processEvents();
  EXPECT_EQ(presses, 1);
}

TEST(DesktopIntegrationSession, RegistrationProblemsAreReportedOnce) {
  struct Case {
    const char* name;
    bool hasSession;
    bool taken;
    std::optional<std::string_view> message;
  };
  const std::vector<Case> cases = {
      {"X11, free", true, false, std::nullopt},
      {"X11, taken", true, true, texts::kShortcutTaken},
      {"no X11 session", false, false, texts::kNoX11Session},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBackend::Desktop desktop;
    TestBackend::Log log;
    desktop.shortcutTaken = c.taken;
    DesktopIntegration integration(c.hasSession ? std::make_unique<TestBackend>(&desktop, &log)
                                                : nullptr);
    integration.setLocalizer(english());
    std::optional<std::string> first = integration.registerShortcut();
    if (c.message)
      EXPECT_EQ(first, localized(InterfaceLanguage::english, *c.message, {}));
    else
      EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(integration.registerShortcut(), std::nullopt);
  }
}

TEST(DesktopIntegrationSession, WithoutX11InsertNeedsTheSessionAndCopyWorks) {
  DesktopIntegration integration(nullptr);
  integration.setLocalizer(english());
  integration.rememberTarget();
  QGuiApplication::clipboard()->setText(QString::fromStdString(kBefore));

  std::optional<InsertOutcome> outcome;
  ASSERT_TRUE(integration.insert("Hello", [&](InsertOutcome o) { outcome = o; }));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message,
            "Insert needs an X11 session with the XTest extension. Start Parlanto in such a "
            "session, then try Insert again. Copy works without it.");
  EXPECT_EQ(clipboardText(), kBefore);

  integration.copy("Copied text");
  EXPECT_EQ(clipboardText(), "Copied text");
}

TEST(DesktopIntegrationSession, BackendFollowsTheGuiPlatform) {
  EXPECT_EQ(createDesktopBackend("offscreen", false), nullptr);
  // A Wayland session, also on Xwayland: no program reaches another one's window there.
  for (std::string_view platform : {"wayland", "xcb"}) {
    auto backend = createDesktopBackend(platform, /*waylandSession=*/true);
    ASSERT_NE(backend, nullptr) << platform;
    EXPECT_FALSE(backend->canReachOtherWindows()) << platform;
    EXPECT_FALSE(backend->canSendKeys()) << platform;
  }
}

TEST(DesktopIntegrationTexts, EveryTextIsTranslated) {
  const std::vector<std::string_view> keys = {texts::kMissingTarget,
                                              texts::kPermission,
                                              texts::kNotActive,
                                              texts::kPasteNotSent,
                                              texts::kNoX11Session,
                                              texts::kShortcutTaken,
                                              texts::kCopiedPasteInTerminal,
                                              delivery::texts::kCopied,
                                              delivery::texts::kPasteSentTo,
                                              delivery::texts::kYourApp,
                                              delivery::texts::kOpenWhileBusy};
  for (InterfaceLanguage language :
       {InterfaceLanguage::traditionalChinese, InterfaceLanguage::simplifiedChinese}) {
    for (std::string_view key : keys) {
      std::string text = localized(language, key, {});
      EXPECT_NE(text, key) << storedText(language) << ": " << key;
      EXPECT_EQ(text.find("Control–Shift"), std::string::npos) << text;
    }
  }
  // English words the platform's phrases for X11.
  for (std::string_view key : {texts::kMissingTarget, texts::kPermission}) {
    std::string text = localized(InterfaceLanguage::english, key, {});
    EXPECT_EQ(text.find("System Settings"), std::string::npos) << text;
    EXPECT_EQ(text.find("Control–Shift"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvallo::desktop
