// A newcomer's road through the driver on a machine whose memory picks the Precision
// package: the headless tour, `download light` from a model hub on 127.0.0.1 (given by
// --hub or HF_ENDPOINT), and the first transcription, all in a fresh data folder.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "inference/engine/dictation_texts.h"
#include "inference/engine/inference_engine.h"
#include "model/app_preferences.h"
#include "support/loopback_hub.h"
#include "support/test_paths.h"
#include "support/tiny_whisper.h"
#include "support/wav_writer.h"

namespace orvallo {
namespace {

using testing::LoopbackHub;
using testing::TempDir;

constexpr const char* kLargeMachine = "ORVALLO_MEMORY_BYTES=17179869184";  // 16 GiB
constexpr const char* kSample = "tests/data/speech/sample-dictation.wav";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A hub holding the Everyday package for a user without saved languages: a tiny random
// Whisper model as "openai/whisper-small" and a stand-in for the Qwen3 0.6B text model.
class FirstTranscription : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto whisper = testing::tinyWhisperFixture();
    hub.putFile("openai/whisper-small", "config.json",
                testing::readFile(whisper / "model/config.json"));
    hub.putFile("openai/whisper-small", "model.safetensors",
                testing::readFile(whisper / "model/model.safetensors"), LoopbackHub::Storage::lfs);
    hub.putFile("openai/whisper-small", "tokenizer.json",
                testing::readFile(whisper / "tokenizer/tokenizer.json"));
    hub.putFile("mlx-community/Qwen3-0.6B-4bit", "config.json", "{\"model_type\":\"qwen3\"}");
    hub.putFile("mlx-community/Qwen3-0.6B-4bit", "model.safetensors", "weights",
                LoopbackHub::Storage::lfs);
  }

  // The driver in the fresh data folder, on a 16 GiB machine, with no display.
  testing::CommandResult run(const std::vector<std::string>& argv,
                             std::vector<std::string> env = {}) {
    env.push_back("XDG_DATA_HOME=" + data.path().string());
    env.push_back(kLargeMachine);
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    return testing::runCommand(argv, env);
  }
  testing::CommandResult orvallo(std::vector<std::string> words,
                                 std::vector<std::string> env = {}) {
    words.insert(words.begin(), testing::toolPath().string());
    return run(words, std::move(env));
  }
  std::filesystem::path preferencesFile() const { return data / "Orvallo/preferences.json"; }
  AppPreferences savedPreferences() const {
    return AppPreferences::fromJsonText(testing::readFile(preferencesFile()));
  }

  LoopbackHub hub;
  TempDir data;
};

TEST_F(FirstTranscription, DownloadPutsTheEverydayPackageInUseWhenPrecisionIsNotInstalled) {
  const std::string sample = testing::sampleClip().string();
  const auto before = orvallo({"transcribe", sample});
  EXPECT_EQ(before.exitCode, 1);
  EXPECT_EQ(before.err, std::string(InferenceEngine::kNotInstalledMessage) +
                            "\nThe chosen package, Precision, is not installed. Run \"orvallo "
                            "download precision\", or \"orvallo download light\" for the smaller "
                            "Everyday package, which is then used instead.\n");

  const auto polish = orvallo({"polish", "--mode", "Clean", "some text"});
  EXPECT_EQ(polish.exitCode, 1);
  EXPECT_TRUE(contains(polish.err, "The chosen package, Precision, is not installed."))
      << polish.err;

  const auto download = orvallo({"download", "light", "--hub", hub.baseUrl()});
  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_TRUE(contains(download.out,
                       "Everyday is now the package in use (the Precision "
                       "package, chosen before, is not installed).\n"))
      << download.out;
  EXPECT_EQ(savedPreferences().speechModel, SpeechModel::balanced);
  EXPECT_EQ(savedPreferences().textModel, TextModel::compact);

  testing::expectSampleText(orvallo({"transcribe", sample}));
}

// What `download` does with the choice in preferences.json when it does not put the package
// in use: a file it cannot read is left alone, a chosen package that is installed stays.
TEST_F(FirstTranscription, DownloadLeavesAnInstalledChoiceAndAnUnusableFileAlone) {
  const auto download = [&](const std::string& preferences) {
    testing::writeFile(preferencesFile(), preferences);
    const auto result = orvallo({"download", "light", "--hub", hub.baseUrl()});
    EXPECT_EQ(testing::readFile(preferencesFile()), preferences);
    EXPECT_FALSE(contains(result.out, "is now the package in use")) << result.out;
    return result;
  };
  // The defaults choose Precision, which is not installed, but the file is not replaced.
  const auto unusable = download(R"({"speechModel":"loud"})");
  EXPECT_EQ(unusable.exitCode, 1);
  EXPECT_TRUE(contains(unusable.out, "Installed in ")) << unusable.out;
  EXPECT_TRUE(contains(unusable.err, "Everyday is not put in use: " + preferencesFile().string() +
                                         " cannot be used. Choose the package on the window's "
                                         "Offline packages page."))
      << unusable.err;

  // Precision installed as far as the models folder tells: a manifest naming a folder with
  // weights, and the text model's marker beside its config.
  const auto models = data / "Orvallo/Models";
  testing::writeFile(models / "models/openai/whisper-large-v3-turbo/model.safetensors", "w");
  testing::writeFile(models / "quality.json", "\"models/openai/whisper-large-v3-turbo\"");
  testing::writeFile(models / "models/mlx-community/Qwen3-1.7B-4bit/config.json", "{}");
  testing::writeFile(models / "qwen-ready", "");
  const auto installed = download(R"({"speechModel":"quality","textModel":"balanced"})");
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_TRUE(contains(installed.out, "Already installed")) << installed.out;
  EXPECT_TRUE(contains(installed.out,
                       "The package in use stays the Precision package; switch "
                       "packages on the window's Offline packages page."))
      << installed.out;

  const auto inUse = download(R"({"speechModel":"balanced","textModel":"compact"})");
  EXPECT_EQ(inUse.exitCode, 0) << inUse.err;
  EXPECT_FALSE(contains(inUse.out, "package in use")) << inUse.out;
}

// --hub wins over HF_ENDPOINT, which wins over the model hub; a failure names the address.
// The hub without the models fails at once (no retries), so every case is quick.
TEST_F(FirstTranscription, TheHubComesFromHubThenHfEndpointAndAFailureNamesIt) {
  LoopbackHub empty;
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string endpoint;  // HF_ENDPOINT; empty counts as unset
    int exitCode;
    std::string says;
  } cases[] = {
      {"--hub without the models",
       {"--hub", empty.baseUrl()},
       "",
       1,
       "The download from " + empty.baseUrl() + " (--hub) failed: "},
      {"HF_ENDPOINT without the models, without its slash",
       {},
       empty.baseUrl().substr(0, empty.baseUrl().size() - 1),
       1,
       "The download from " + empty.baseUrl() + " (HF_ENDPOINT) failed: "},
      {"--hub wins over HF_ENDPOINT",
       {"--hub", empty.baseUrl()},
       hub.baseUrl(),
       1,
       "The download from " + empty.baseUrl() + " (--hub) failed: "},
      {"HF_ENDPOINT with the models", {}, hub.baseUrl(), 0, "Installed in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"download", "light"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto result = orvallo(words, {"HF_ENDPOINT=" + c.endpoint});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(contains(result.out + result.err, c.says)) << result.out << result.err;
  }
  EXPECT_FALSE(empty.requests("GET").empty());
}

// The driver screens a clip as a dictation does, with or without a mode, and fails with the
// window's words.
TEST_F(FirstTranscription, TranscribeScreensTheClipAsADictationDoes) {
  ASSERT_EQ(orvallo({"download", "light", "--hub", hub.baseUrl()}).exitCode, 0);
  TempDir clips;
  testing::writeWav(clips / "short.wav", std::vector<int16_t>(4000, 8000));
  testing::writeWav(clips / "silent.wav", std::vector<int16_t>(32000, 0));
  const struct {
    const char* clip;
    const char* says;
  } cases[] = {
      {"short.wav", dictation_texts::kTooShort},
      {"silent.wav", dictation_texts::kNoAudibleSpeech},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--mode", "Clean"}}) {
      SCOPED_TRACE(std::string(c.clip) + (mode.empty() ? "" : " --mode Clean"));
      std::vector<std::string> words = {"transcribe", (clips / c.clip).string()};
      words.insert(words.end(), mode.begin(), mode.end());
      const auto result = orvallo(words);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, std::string(c.says) + "\n");
      EXPECT_TRUE(result.out.empty()) << result.out;
    }
  }
}

// Headless `make run`: a short tour that ends with the commands to run next; run as printed
// (with the hub as a mirror), they lead to the sample's transcription, which the tour then
// runs itself.
TEST_F(FirstTranscription, TheHeadlessTourEndsWithTheNextCommands) {
  const std::string script = (testing::sourceDir() / "scripts/run-main.sh").string();
  const std::string build = testing::toolPath().parent_path().string();
  const auto tour = run({script, build});
  ASSERT_EQ(tour.exitCode, 0) << tour.err;
  const auto shown = lines(tour.out);
  EXPECT_LE(shown.size(), 20u) << tour.out;
  ASSERT_GE(shown.size(), 2u);
  const std::string download = build + "/orvallo download light";
  const std::string transcribe = build + "/orvallo transcribe " + kSample;
  EXPECT_EQ(shown[shown.size() - 2], "  " + download);
  EXPECT_EQ(shown.back(), "  " + transcribe);
  EXPECT_TRUE(contains(tour.out, "The chosen package, Precision, is not installed.")) << tour.out;

  const std::vector<std::string> mirror = {"HF_ENDPOINT=" + hub.baseUrl()};
  const auto downloaded = run({"/bin/sh", "-c", download}, mirror);
  ASSERT_EQ(downloaded.exitCode, 0) << downloaded.err;
  const auto transcribed =
      run({"/bin/sh", "-c", "cd " + testing::sourceDir().string() + " && " + transcribe});
  testing::expectSampleText(transcribed);

  // The tour now recognises the sample instead of pointing at the download.
  const auto again = run({script, build});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(contains(again.out, download)) << again.out;
  const auto recognised = lines(again.out);
  ASSERT_GE(recognised.size(), 5u) << again.out;
  EXPECT_EQ(recognised[recognised.size() - 5],
            "The sample clip, " + std::string(kSample) + ", recognised on this machine:");
  EXPECT_EQ(recognised[recognised.size() - 4], "  " + testing::tinyWhisperSampleText());
  EXPECT_EQ(recognised.back(), "  " + build + "/orvallo transcribe CLIP --mode Clean");
}

}  // namespace
}  // namespace orvallo
