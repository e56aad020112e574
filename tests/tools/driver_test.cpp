// The driver's data-model commands, and the dictation road under load, run as a user would
// run them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/app_preferences.h"
#include "packages/installed_models.h"
#include "support/test_paths.h"
#include "support/tiny_whisper.h"

namespace orvallo {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Driver, ListsLanguagesInterfaceLanguagesAndRegions) {
  const auto languages = testing::runCommand({testing::toolPath().string(), "languages"});
  ASSERT_EQ(languages.exitCode, 0) << languages.err;
  const auto languageLines = lines(languages.out);
  ASSERT_EQ(languageLines.size(), 101u);
  EXPECT_EQ(languageLines[2], "廣東話\tyue");
  EXPECT_EQ(languageLines[0], "Auto-detect\t-");

  const auto interface = testing::runCommand({testing::toolPath().string(), "interface-languages"},
                                             {"LANGUAGE=zh_TW"});
  ASSERT_EQ(interface.exitCode, 0);
  EXPECT_EQ(lines(interface.out),
            (std::vector<std::string>{"system\tFollow system\tzh-Hant", "en\tEnglish\ten",
                                      "zh-Hant\t繁體中文\tzh-Hant", "zh-Hans\t简体中文\tzh-Hans"}));

  const auto regions = testing::runCommand({testing::toolPath().string(), "regions"});
  ASSERT_EQ(regions.exitCode, 0);
  const auto regionLines = lines(regions.out);
  ASSERT_EQ(regionLines.size(), 104u);
  EXPECT_EQ(regionLines[0], "自選 · Custom\t");
  EXPECT_EQ(regionLines[98], "香港 · Hong Kong\t廣東話, English, 普通話");
  EXPECT_EQ(regionLines[14], "埃塞俄比亞 · Ethiopia\tAmharic\t(unavailable: 奧羅莫語)");
}

TEST(Driver, PreferencesSaysWhereTheyCameFrom) {
  testing::TempDir home;
  const std::string env = "XDG_DATA_HOME=" + home.path().string();
  const std::string tool = testing::toolPath().string();

  const auto absent = testing::runCommand({tool, "preferences"}, {env});
  ASSERT_EQ(absent.exitCode, 0);
  EXPECT_EQ(absent.out.rfind("defaults (no file", 0), 0u) << absent.out;

  const auto file = home.path() / "Orvallo" / "preferences.json";
  testing::writeFile(file, R"({"mode":"Email","keepHistory":false})");
  const auto read = testing::runCommand({tool, "preferences"}, {env});
  ASSERT_EQ(read.exitCode, 0);
  EXPECT_EQ(read.out.rfind("read from", 0), 0u) << read.out;
  const auto body = read.out.substr(read.out.find('\n') + 1);
  const AppPreferences shown = AppPreferences::fromJsonText(body);
  EXPECT_EQ(shown.mode, WritingMode::email);
  EXPECT_FALSE(shown.keepHistory);

  testing::writeFile(file, R"({"mode":"Shouting"})");
  const auto bad = testing::runCommand({tool, "preferences"}, {env});
  EXPECT_NE(bad.out.find("does not decode"), std::string::npos) << bad.out;

  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file should be
  const auto unreadable = testing::runCommand({tool, "preferences"}, {env});
  EXPECT_NE(unreadable.out.find("is unreadable"), std::string::npos) << unreadable.out;

  // The other commands that read the settings say so too, on standard error, and go on.
  std::filesystem::create_directories(home.path() / "Orvallo" / "dictionary.json");
  std::filesystem::create_directories(home.path() / "Orvallo" / "sync-folder.json");
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> notes;
  } readers[] = {
      {{"packages"}, {"preferences.json is unreadable"}},
      {{"transcribe", "clip.wav"}, {"preferences.json is unreadable"}},
      {{"sync-folder"}, {"sync-folder.json\" is unreadable"}},
  };
  for (const auto& reader : readers) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), reader.words.begin(), reader.words.end());
    const auto result = testing::runCommand(argv, {env});
    for (const auto& note : reader.notes)
      EXPECT_NE(result.err.find(note), std::string::npos) << reader.words[0] << ": " << result.err;
  }
}

TEST(Driver, HelpUnknownOptionsAndExtraArguments) {
  const std::string tool = testing::toolPath().string();
  for (const char* help : {"--help", "-h", "help"}) {
    const auto result = testing::runCommand({tool, help});
    EXPECT_EQ(result.exitCode, 0) << help << ": " << result.err;
    EXPECT_EQ(result.out.rfind("usage: orvallo COMMAND", 0), 0u) << help;
  }
  const auto commandHelp = testing::runCommand({tool, "transcribe", "--help"});
  EXPECT_EQ(commandHelp.exitCode, 0);
  EXPECT_EQ(commandHelp.out.rfind("usage: orvallo transcribe FILE [--mode MODE]\n", 0), 0u)
      << commandHelp.out;

  const struct {
    std::vector<std::string> words;
    const char* says;
  } refused[] = {
      {{"languages", "--bogus"}, "unknown option --bogus"},
      {{"packages", "extra"}, "unexpected argument \"extra\""},
      {{"sync-folder", "a", "b"}, "unexpected argument \"b\""},
      {{"transcribe", "clip.wav", "--mod", "Clean"}, "unknown option --mod"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto result = testing::runCommand(argv);
    EXPECT_EQ(result.exitCode, 2) << c.words[0];
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// Busy loops that take every core while they live. Each ends by itself after five minutes,
// should the test never stop it.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count) {
    const std::string timeout = testing::findProgram("timeout");
    if (timeout.empty()) throw std::runtime_error("no timeout program");
    std::vector<std::string> argv = {timeout, "300", "/bin/sh", "-c", "while :; do :; done"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (unsigned i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("could not start a busy loop");
      pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// A stress test, not a timed one: the whole dictation road (recognition with language probes
// and the fallback's draws, the rules, writing assistance) on all the machine's threads while
// busy loops take every core, run several times. The scheduling changes from run to run; the
// text must not.
TEST(Driver, RepeatedDictationsBesideBusyLoopsGiveTheSameText) {
  testing::TempDir data;
  const auto models = data / "Orvallo/Models";
  testing::installTinyWhisper(models);
  // The Everyday package's text model as the test hub serves it: installed, but no model.
  const auto text = models / "models" / std::string(repository(TextModel::compact));
  testing::writeFile(text / "config.json", "{\"model_type\":\"qwen3\"}");
  testing::writeFile(text / "model.safetensors", "weights");
  testing::writeFile(installed_models::textReadyMarkerPath(models, TextModel::compact), "");
  testing::writeFile(data / "Orvallo/preferences.json",
                     R"({"speechModel":"balanced","textModel":"compact","polishEnabled":true})");

  const BusyLoops busy(std::max(1u, std::thread::hardware_concurrency()));
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    // Writing assistance fails on the stand-in; its notes on standard error are not the point.
    testing::expectSampleText(
        testing::runCommand({testing::toolPath().string(), "transcribe",
                             testing::sampleClip().string(), "--mode", "Punctuation"},
                            {"XDG_DATA_HOME=" + data.path().string()}),
        std::nullopt);
  }
}

}  // namespace
}  // namespace orvallo
