// The shortcut hint of the dictation page: the keys the desktop reports for the global shortcut
// (the Wayland portal is a mock on the test services' private session bus), and what starts
// dictation where no shortcut is on.
#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QTextDocumentFragment>

#include "app/desktop/wayland/wayland_backend.h"
#include "dictation_fixture.h"
#include "support/mock_portal.h"

namespace orvallo::testing {
namespace {

TEST_F(DictationTest, TheKeyCapShowsTheKeysTheDesktopBound) {
  ORVALLO_REQUIRE_TEST_BUS();
  MockPortal::Behaviour behaviour;
  behaviour.alreadyBound = true;
  behaviour.trigger = QStringLiteral("Super+D");
  MockPortal portal(QStringLiteral("keycap-portal"), behaviour);
  ASSERT_TRUE(portal.isRegistered());
  desktopBackend = [] {
    return std::make_unique<desktop::WaylandBackend>(connectToTestBus("keycap-client"));
  };
  show();
  EXPECT_TRUE(waitFor([&] { return textOf("shortcutKeyCap") == "Super+D"; }))
      << textOf("shortcutKeyCap").toStdString();
  screenshot(*root, "dictation_portal_keys");

  // The desktop's settings give it other keys.
  portal.changeTrigger(QStringLiteral("Ctrl+Alt+Space"));
  EXPECT_TRUE(waitFor([&] { return textOf("shortcutKeyCap") == "Ctrl+Alt+Space"; }));

  // The portal leaves: the keys do nothing any more, the command still works.
  portal.leave();
  EXPECT_TRUE(waitFor([&] { return find<QLabel>("shortcutNote")->isVisible(); }));
  EXPECT_FALSE(find<QLabel>("shortcutKeyCap")->isVisible());

  root.reset();
  store.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("keycap-client"));
}

// Without a live shortcut the card names what does start dictation, never keys that do nothing.
TEST_F(DictationTest, TheHintShowsKeysOnlyWhileAShortcutIsOn) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    desktop::ShortcutState::Kind kind;
    QString keys;  // empty: no key cap
    QString note;  // empty: none
  };
  using Kind = desktop::ShortcutState::Kind;
  const std::vector<Case> cases = {
      {"the X11 grab", [] {}, Kind::on, "Ctrl+Shift+Space", {}},
      {"another program holds the keys",
       [this] { desk.shortcutTaken = true; },
       Kind::off,
       {},
       "No global shortcut here; start and stop with the button above."},
      {"Wayland without the portal",
       [this] {
         desktopBackend = [] {
           return std::make_unique<desktop::WaylandBackend>(
               QDBusConnection(QStringLiteral("no-bus")));
         };
       },
       Kind::byCommand,
       {},
       "or bind orvallo-desktop --toggle to a key in your desktop's keyboard settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.reset();
    store.reset();
    c.arrange();
    show({}, 950);
    ASSERT_TRUE(waitFor([&] { return store->desktop().shortcutState().kind == c.kind; }));
    processEvents();
    auto* keyCap = find<QLabel>("shortcutKeyCap");
    auto* note = find<QLabel>("shortcutNote");
    EXPECT_EQ(keyCap->isVisible(), !c.keys.isEmpty());
    EXPECT_EQ(find<QLabel>("orPress")->isVisible(), !c.keys.isEmpty());
    if (!c.keys.isEmpty()) {
      EXPECT_EQ(keyCap->text(), c.keys);
    }
    EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
    if (!c.note.isEmpty()) {
      // The command is kept whole by invisible joiners; the words are what a user reads.
      QString shown = QTextDocumentFragment::fromHtml(note->text()).toPlainText();
      EXPECT_EQ(shown.remove(QChar(0x2060)), c.note);
    }
    screenshot(*find("recorderCard"), std::string("dictation_hint_") + c.name);
  }
}
}  // namespace
}  // namespace orvallo::testing
