// The global shortcut starts and stops a dictation through the real X11 key grab, on the
// test services' display (started by `make test`).
#include <QStandardPaths>

#include <cstdlib>

#include "run_fixture.h"

namespace orvallo::testing {
namespace {

bool hasTestDisplay() {
  const char* display = std::getenv("ORVALLO_TEST_DISPLAY");
  return display && *display && QGuiApplication::platformName() == QLatin1String("xcb");
}

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{
      QStandardPaths::findExecutable(QStringLiteral("xdotool")).toStdString()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandResult result = runCommand(argv);
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

class ShortcutTest : public RunTest {};

TEST_F(ShortcutTest, TheShortcutStartsAndStopsADictation) {
  ORVALLO_REQUIRE_SERVICE(hasTestDisplay(), "the test display (ORVALLO_TEST_DISPLAY)");
  ORVALLO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                          "xdotool");
  realDesktop = true;
  open();
  EXPECT_EQ(store->error(), std::nullopt) << "the shortcut registered";

  xdotool({"key", "ctrl+shift+space"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->phase() == RecordingPhase::recording; }, 5000));
  const auto samples = square(16000, 8000);
  capture->queued.insert(capture->queued.end(), samples.begin(), samples.end());
  tick();

  xdotool({"key", "ctrl+shift+space"});
  ASSERT_TRUE(settle());
  EXPECT_EQ(phases, (std::vector<RecordingPhase>{
                        RecordingPhase::requestingPermission, RecordingPhase::recording,
                        RecordingPhase::transcribing, RecordingPhase::idle}));
  EXPECT_EQ(store->text(), "text");
  EXPECT_EQ(store->error(), std::nullopt);
  EXPECT_EQ(leftoverRecordings(), 0u);
  EXPECT_EQ(capture->starts, 1) << "one toggle per press";
}

}  // namespace
}  // namespace orvallo::testing
