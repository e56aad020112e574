// The global shortcut of a Wayland session starts and stops a real dictation: the desktop's
// GlobalShortcuts portal is a mock on the test services' private session bus
// (ORVALLO_TEST_DBUS, started by `make test`), the store's backend the real Wayland one.
#include <QDBusConnection>

#include "app/desktop/wayland/wayland_backend.h"
#include "model/interface_language.h"
#include "run_fixture.h"
#include "support/mock_portal.h"

namespace orvallo::testing {
namespace {

class PortalShortcutTest : public RunTest {
 protected:
  void SetUp() override {
    ORVALLO_REQUIRE_TEST_BUS();
    RunTest::SetUp();
  }
  void TearDown() override {
    RunTest::TearDown();
    portal.reset();
    QDBusConnection::disconnectFromBus(clientName);
  }

  void openWithPortal(MockPortal::Behaviour behaviour) {
    static int count = 0;
    ++count;
    portal = std::make_unique<MockPortal>(QStringLiteral("run-portal-%1").arg(count), behaviour);
    ASSERT_TRUE(portal->isRegistered());
    clientName = QStringLiteral("run-client-%1").arg(count);
    desktopBackend = [this] {
      return std::make_unique<desktop::WaylandBackend>(connectToTestBus(clientName));
    };
    open();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return store->desktop().shortcutState().kind != desktop::ShortcutState::Kind::pending;
        },
        10000));
  }

  std::unique_ptr<MockPortal> portal;
  QString clientName;
};

TEST_F(PortalShortcutTest, ActivatedStartsAndASecondOneStopsADictation) {
  openWithPortal({});
  ASSERT_EQ(store->desktop().shortcutState().kind, desktop::ShortcutState::Kind::on);
  EXPECT_EQ(store->error(), std::nullopt);

  portal->activate(1000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->phase() == RecordingPhase::recording; }, 5000));
  const auto samples = square(16000, 8000);
  capture->queued.insert(capture->queued.end(), samples.begin(), samples.end());
  tick();

  portal->deactivate(1100);
  portal->activate(4000);
  ASSERT_TRUE(settle());
  EXPECT_EQ(phases, (std::vector<RecordingPhase>{
                        RecordingPhase::requestingPermission, RecordingPhase::recording,
                        RecordingPhase::transcribing, RecordingPhase::idle}));
  EXPECT_EQ(store->text(), "text");
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(leftoverRecordings(), 0u);
  EXPECT_EQ(capture->starts, 1) << "one toggle per press";
}

TEST_F(PortalShortcutTest, ARefusedBindIsShownOnceInTheStore) {
  MockPortal::Behaviour behaviour;
  behaviour.bindCode = desktop::portal::kCancelled;
  openWithPortal(behaviour);
  EXPECT_EQ(store->desktop().shortcutState().kind, desktop::ShortcutState::Kind::byCommand);
  EXPECT_EQ(store->error(),
            localized(InterfaceLanguage::english, desktop::texts::kPortalRefused, {}));
}

}  // namespace
}  // namespace orvallo::testing
