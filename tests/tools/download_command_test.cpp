#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "packages/installed_models.h"
#include "packages/offline_package.h"
#include "support/loopback_hub.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::HubFault;
using testing::LoopbackHub;
using testing::TempDir;

// The light package for a user without saved languages: Whisper Small and Qwen3 0.6B.
class DownloadCommand : public ::testing::Test {
 protected:
  LoopbackHub hub;
  TempDir data;
  std::string weights;

  void SetUp() override {
    if (!isSupported(OfflinePackage::light)) GTEST_SKIP() << "too little memory for light";
    std::mt19937 rng(3);
    weights.resize(400000);
    for (char& c : weights) c = static_cast<char>(rng());
    hub.putFile("openai/whisper-small", "model.safetensors", weights, LoopbackHub::Storage::lfs);
    for (const char* name : {"config.json", "generation_config.json", "preprocessor_config.json",
                             "tokenizer.json", "tokenizer_config.json", "special_tokens_map.json"})
      hub.putFile("openai/whisper-small", name, "{}");
    hub.putFile("mlx-community/Qwen3-0.6B-4bit", "config.json", "{\"model_type\":\"qwen3\"}");
    hub.putFile("mlx-community/Qwen3-0.6B-4bit", "model.safetensors", "weights",
                LoopbackHub::Storage::lfs);
  }

  std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + data.path().string()}; }
  std::filesystem::path root() const { return data / "Orvallo" / "Models"; }

  testing::CommandResult orvallo(const std::vector<std::string>& words,
                                 const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {testing::toolPath().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> environment = env();
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    return testing::runCommand(argv, environment);
  }
};

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST_F(DownloadCommand, DownloadsAndInstallsAPackageFromTheGivenHub) {
  const auto before = orvallo({"packages"});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  EXPECT_NE(before.out.find("Everyday (light): Whisper Small + Qwen 3 · 0.6B"), std::string::npos)
      << before.out;
  EXPECT_NE(before.out.find("installed: no"), std::string::npos);

  const auto result = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(testing::readFile(root() / "models/openai/whisper-small/model.safetensors"), weights);
  EXPECT_TRUE(installed_models::isSpeechInstalled(root(), SpeechModel::balanced));
  EXPECT_TRUE(installed_models::isTextInstalled(root(), TextModel::compact));
  EXPECT_EQ(testing::readFile(root() / "balanced.json"), "\"models/openai/whisper-small\"");

  const auto after = orvallo({"packages"});
  EXPECT_NE(after.out.find("installed: yes"), std::string::npos) << after.out;
  const auto again = orvallo({"download", "light", "--hub", hub.baseUrl()});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("Already installed"), std::string::npos);
}

// Standard error is a pipe here, so a progress line goes out when its kind changes (the bar
// follows "Verifying files" at every file's start) and otherwise every two seconds at most.
// A file's first report comes before anything could be measured: a speed taken from the
// report reads 0.0 on every line while each file takes under two seconds.
TEST_F(DownloadCommand, ProgressLinesOnAPipeShowTheRealSpeed) {
  // 1.5 MB at about 1 MB/s, followed by more files.
  const std::string large(1500000, 'w');
  hub.putFile("openai/whisper-small", "model.safetensors", large, LoopbackHub::Storage::lfs);
  hub.addFault(HubFault::trickle(100000, std::chrono::milliseconds(100))
                   .at("/lfs/" + LoopbackHub::sha256Hex(large)));
  const auto result = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<double> speeds;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    const auto end = line.find(" MB/s");
    if (line.find("] ") == std::string::npos || end == std::string::npos) continue;
    const auto start = line.rfind(' ', end - 1) + 1;
    speeds.push_back(std::stod(line.substr(start, end - start)));
  }
  ASSERT_GE(speeds.size(), 2U) << result.err;
  // Once a second of bytes has arrived, the lines show about the hub's speed.
  const double fastest = *std::max_element(speeds.begin(), speeds.end());
  EXPECT_GE(fastest, 0.2) << result.err;
  EXPECT_LE(fastest, 3.0) << result.err;
}

// On a pipe, the lines of a fast download come at moments without bytes on the way: a file's
// start after the previous one was verified, the end, the first report after a retry's wait.
// The speed they show is that of the transfers, whatever time went by between them.
TEST_F(DownloadCommand, ProgressLinesOfAFastDownloadOnAPipeShowItsSpeed) {
  std::mt19937 rng(5);
  std::string large(8000000, '\0');
  for (char& c : large) c = static_cast<char>(rng());
  hub.putFile("openai/whisper-small", "model.safetensors", large, LoopbackHub::Storage::lfs);
  // The weights' first try breaks off before any byte: 3 s of waiting, then all at once.
  hub.addFault(HubFault::dropConnection().at("/lfs/" + LoopbackHub::sha256Hex(large)));
  const auto result = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_NE(result.err.find("retrying in 3 s"), std::string::npos) << result.err;
  std::string last;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);)
    if (line.find("] ") != std::string::npos && line.find(" MB/s") != std::string::npos)
      last = line;
  ASSERT_NE(last.find("] 100%"), std::string::npos) << result.err;
  const auto end = last.find(" MB/s");
  const auto start = last.rfind(' ', end - 1) + 1;
  EXPECT_GT(std::stod(last.substr(start, end - start)), 0.0) << result.err;
}

// A listing that lacks the weights gives a download that "succeeds" with no model in it.
TEST_F(DownloadCommand, AModelWithoutItsWeightsIsNotRecorded) {
  LoopbackHub bare;
  for (const char* name : {"config.json", "generation_config.json", "preprocessor_config.json",
                           "tokenizer.json", "tokenizer_config.json", "special_tokens_map.json"})
    bare.putFile("openai/whisper-small", name, "{}");
  bare.putFile("mlx-community/Qwen3-0.6B-4bit", "config.json", "{\"model_type\":\"qwen3\"}");
  const auto result = orvallo({"download", "light", "--hub", bare.baseUrl()});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_EQ(result.out.find("Installed"), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(root() / "balanced.json"));
  EXPECT_FALSE(std::filesystem::exists(root() / "qwen-compact-ready"));
  EXPECT_NE(orvallo({"packages"}).out.find("installed: no"), std::string::npos);
}

// The package put in use changes only the two model keys of "preferences.json": every other
// key, also one this version does not know, keeps its value and its place.
TEST_F(DownloadCommand, PuttingThePackageInUseChangesOnlyItsTwoKeys) {
  const auto file = data / "Orvallo" / "preferences.json";
  testing::writeFile(file, R"({"stopOnSilence":true,"later":[1,2],"speechModel":"quality",)"
                           R"("mode":"Email","textModel":"balanced"})");
  const auto result = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Everyday is now the package in use"), std::string::npos) << result.out;
  EXPECT_EQ(testing::readFile(file),
            R"({"stopOnSilence":true,"later":[1,2],"speechModel":"balanced",)"
            R"("mode":"Email","textModel":"compact"})");
}

// A wrong address ends at its first failure, which names the address and where it came from,
// when waiting cannot help: a name that does not exist, or nothing listening on this computer.
// A failure worth waiting for names them in its retry line.
TEST_F(DownloadCommand, TheFirstFailureNamesTheAddressAndAWrongOneIsNotRetried) {
  LoopbackHub closed;
  closed.setRefusing(true);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> env;
    int exitCode;
    std::string firstError;
  };
  const Case cases[] = {
      {"nothing listening on this computer",
       {"download", "light", "--hub", closed.baseUrl()},
       {},
       1,
       "The download from " + closed.baseUrl() + " (--hub) failed: "},
      {"a name that does not exist",
       {"download", "light"},
       {"HF_ENDPOINT=http://nonexistent.invalid"},
       1,
       "The download from http://nonexistent.invalid/ (HF_ENDPOINT) failed: "},
      {"a dropped connection, retried once",
       {"download", "light", "--hub", hub.baseUrl()},
       {},
       0,
       "Connection problem with " + hub.baseUrl() + " (--hub); retrying in 3 s"},
  };
  hub.addFault(HubFault::dropConnection().at("/api/models/"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = orvallo(c.words, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(firstLine(result.err).rfind(c.firstError, 0), 0u) << result.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(result.err.find("retrying"), std::string::npos) << result.err;
    }
  }
}

TEST_F(DownloadCommand, RefusesAnUnknownPackage) {
  EXPECT_EQ(orvallo({"download", "everyday"}).exitCode, 2);
  EXPECT_EQ(orvallo({"download"}).exitCode, 2);
}

TEST_F(DownloadCommand, CtrlCPausesAndTheNextRunResumes) {
  hub.addFault(HubFault::stall(150000).at("/lfs/"));
  std::vector<std::string> words = {testing::toolPath().string(), "download", "light", "--hub",
                                    hub.baseUrl()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = testing::childEnvironment(env());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  const auto partialFolder = root() / "models/openai/whisper-small/.parlanto-download";
  auto partialBytes = [&]() -> uintmax_t {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(partialFolder, ec))
      return e.file_size();
    return 0;
  };
  for (int i = 0; i < 2000 && partialBytes() < 150000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(partialBytes(), 150000u);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_FALSE(installed_models::isSpeechInstalled(root(), SpeechModel::balanced));

  hub.clearRequests();
  const auto resumed = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(testing::readFile(root() / "models/openai/whisper-small/model.safetensors"), weights);
  for (const auto& r : hub.requests("GET")) {
    if (r.target.find("whisper-small/resolve") != std::string::npos &&
        r.target.find("model.safetensors") != std::string::npos) {
      EXPECT_EQ(r.header("Range"), "bytes=150000-");
    }
  }
}

}  // namespace
}  // namespace orvallo
