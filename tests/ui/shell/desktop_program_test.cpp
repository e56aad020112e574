// The real orvallo-desktop program on the test services' X display: a second start with an
// orvallo:// URL hands it to the first and ends with status 0, and the first opens quick
// setup; `--toggle` starts and stops a dictation of the first, or starts the program with a
// dictation. A dictation is seen from outside as the program's recording stream on the test
// services' sound server.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include "inference/engine/scripted_models.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;

std::string findProgram(const std::string& name) {
  auto result = testing::runCommand({"/bin/sh", "-c", "command -v " + name});
  if (result.exitCode != 0) return {};
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result.out;
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* testDisplay = std::getenv("ORVALLO_TEST_DISPLAY");
    xdotool = findProgram("xdotool");
    ORVALLO_REQUIRE_SERVICE(testDisplay != nullptr && *testDisplay != '\0',
                            "the test display (ORVALLO_TEST_DISPLAY)");
    ORVALLO_REQUIRE_SERVICE(!xdotool.empty(), "xdotool");
    display = testDisplay;
    for (const char* folder : {"data/Orvallo", "config", "cache", "run"}) {
      fs::create_directories(home / folder);
    }
    fs::permissions(home / "run", fs::perms::owner_all);
    // Quick setup was done before: only the URL may open it.
    testing::writeFile(home / "data" / "Orvallo" / "setup-version.json", "1");
    env = {"HOME=" + home.path().string(),
           "XDG_DATA_HOME=" + (home / "data").string(),
           "XDG_CONFIG_HOME=" + (home / "config").string(),
           "XDG_CACHE_HOME=" + (home / "cache").string(),
           "XDG_RUNTIME_DIR=" + (home / "run").string(),
           "DISPLAY=" + display,
           "QT_QPA_PLATFORM=xcb"};
    if (const char* pulse = std::getenv("PULSE_SERVER"))
      env.push_back(std::string("PULSE_SERVER=") + pulse);
  }

  void TearDown() override {
    if (first.state() != QProcess::NotRunning) {
      first.terminate();
      if (!first.waitForFinished(5000)) first.kill();
      first.waitForFinished(5000);
    }
  }

  // The ids of the first process's visible windows with exactly this title.
  std::string windows(const std::string& title) {
    const auto result =
        testing::runCommand({xdotool, "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(first.processId()), "--name", "^" + title + "$"},
                            {"DISPLAY=" + display});
    return result.exitCode == 0 ? result.out : std::string();
  }

  // Runs the program with exactly the test's environment (nothing of this process's).
  testing::CommandResult runProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(ORVALLO_DESKTOP_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv);
  }

  bool waitForWindow(const std::string& title, int milliseconds = 15000) {
    return QTest::qWaitFor([&] { return !windows(title).empty(); }, milliseconds);
  }

  // Starts the first process with exactly the test's environment.
  void startFirst(const QStringList& arguments) {
    QProcessEnvironment environment;
    for (const std::string& entry : env) {
      const auto equals = entry.find('=');
      environment.insert(QString::fromStdString(entry.substr(0, equals)),
                         QString::fromStdString(entry.substr(equals + 1)));
    }
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(ORVALLO_DESKTOP_PATH, arguments);
    ASSERT_TRUE(first.waitForStarted(5000));
  }

  // What a dictation needs: the sound server and an installed speech model (the default one
  // of either memory tier; its weights are not real, so the dictation ends in a message).
  bool readyToDictate() {
    pactl = findProgram("pactl");
    const char* pulse = std::getenv("PULSE_SERVER");
    if (pulse == nullptr || pactl.empty()) return false;
    pulseServer = pulse;
    const fs::path models = home / "data" / "Orvallo" / "Models";
    testing::installSpeech(models, SpeechModel::balanced);
    testing::installSpeech(models, SpeechModel::quality);
    return true;
  }
  // Whether the first process records from the sound server now.
  bool recording() {
    const auto result =
        testing::runCommand({pactl, "list", "source-outputs"}, {"PULSE_SERVER=" + pulseServer});
    return result.out.find("application.process.id = \"" + std::to_string(first.processId()) +
                           "\"") != std::string::npos;
  }

  testing::TempDir home;
  std::string display;
  std::string xdotool;
  std::vector<std::string> env;
  std::string pactl;
  std::string pulseServer;
  QProcess first;
};

TEST_F(DesktopProgram, ASecondStartHandsItsUrlToTheFirst) {
  startFirst({});
  ASSERT_TRUE(waitForWindow("Parlanto")) << "the main window did not appear";
  EXPECT_TRUE(windows("Quick setup").empty());

  const auto second = runProgram({"orvallo://dictate/setup"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(waitForWindow("Quick setup")) << "quick setup did not open in the first process";

  // A start without a URL only brings the running one forward.
  const auto third = runProgram({});
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(first.state(), QProcess::Running);

  // A link too long for the hand-over is not cut short, and the start says why it ends.
  const auto tooLong = runProgram({"orvallo://dictate/setup?" + std::string(9000, 'a')});
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_NE(tooLong.err.find("too long"), std::string::npos) << tooLong.err;
  EXPECT_EQ(tooLong.err.find("did not answer"), std::string::npos) << tooLong.err;
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(DesktopProgram, ALaterStartSaysWhyTheFirstCannotBeReached) {
  // No runtime folder, and a link someone else made where the socket's own folder belongs in
  // the temporary folder: the first runs without listening.
  std::erase_if(env,
                [](const std::string& entry) { return entry.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
  const fs::path temporary = home / "tmp";
  fs::create_directories(temporary);
  env.push_back("TMPDIR=" + temporary.string());
  const fs::path place = temporary / ("orvallo-" + std::to_string(::getuid()));
  testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), place);
  startFirst({});
  ASSERT_TRUE(waitForWindow("Parlanto")) << "the main window did not appear";

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--toggle"}}) {
    SCOPED_TRACE(arguments.empty() ? "a plain start" : "--toggle");
    const auto later = runProgram(arguments);
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_NE(later.err.find(place.string() + " is not a private folder"), std::string::npos)
        << later.err;
    EXPECT_EQ(later.err.find("did not answer"), std::string::npos) << later.err;
  }
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "the link was followed";
}

#define REQUIRE_DICTATION() ORVALLO_REQUIRE_SERVICE(readyToDictate(), "the test sound server")

TEST_F(DesktopProgram, TheToggleCommandStartsAndStopsADictationOfTheRunningOne) {
  REQUIRE_DICTATION();
  startFirst({});
  ASSERT_TRUE(waitForWindow("Parlanto")) << "the main window did not appear";
  EXPECT_FALSE(recording());

  const auto start = runProgram({"--toggle"});
  EXPECT_EQ(start.exitCode, 0) << start.err;
  EXPECT_TRUE(QTest::qWaitFor([&] { return recording(); }, 15000)) << "no dictation started";

  const auto stop = runProgram({"--toggle"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !recording(); }, 15000)) << "the dictation went on";
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(DesktopProgram, TheToggleCommandStartsTheProgramWithADictationWhenNoneRuns) {
  REQUIRE_DICTATION();
  startFirst({"--toggle"});
  ASSERT_TRUE(waitForWindow("Parlanto")) << "the main window did not appear";
  EXPECT_TRUE(QTest::qWaitFor([&] { return recording(); }, 15000)) << "no dictation started";
}

}  // namespace
}  // namespace orvallo
