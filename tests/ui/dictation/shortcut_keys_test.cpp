// The key cap of the dictation page shows the keys the desktop reports for the global
// shortcut: the Wayland portal is a mock on the test services' private session bus.
#include <QDBusConnection>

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

  root.reset();
  store.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("keycap-client"));
}

TEST_F(DictationTest, TheKeyCapShowsCtrlShiftSpaceWhileTheShortcutIsOurs) {
  show();
  EXPECT_EQ(textOf("shortcutKeyCap"), "Ctrl+Shift+Space");
}

}  // namespace
}  // namespace orvallo::testing
