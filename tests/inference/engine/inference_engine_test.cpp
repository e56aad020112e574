#include "inference/engine/inference_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "model/orvallo_error.h"
#include "platform/errors.h"
#include "scripted_models.h"
#include "support/fifo.h"

namespace orvallo {
namespace {

using testing::installSpeech;
using testing::installText;
using testing::messageOf;
using testing::Scripts;
using testing::TempDir;
using testing::writeFile;

struct EngineFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path root = dir / "Models";
  Scripts scripts;
  InferenceEngine engine{root, scripts.backends()};
};

using InstalledChecks = EngineFixture;

TEST_F(InstalledChecks, NameTheFilesOfTheModelsRoot) {
  EXPECT_EQ(engine.manifestPath(SpeechModel::compactMultilingual),
            root / "compactMultilingual.json");
  EXPECT_EQ(engine.textModelDirectory(TextModel::balanced),
            root / "models/mlx-community/Qwen3-1.7B-4bit");
  const std::pair<TextModel, std::string> markers[] = {{TextModel::qwen35, "qwen-qwen35-ready"},
                                                       {TextModel::compact, "qwen-compact-ready"},
                                                       {TextModel::balanced, "qwen-ready"},
                                                       {TextModel::quality, "qwen-quality-ready"}};
  for (const auto& [model, name] : markers)
    EXPECT_EQ(engine.textReadyMarkerPath(model), root / name);
}

TEST_F(InstalledChecks, SpeechNeedsAManifestNamingAFolderWithWeights) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool installed;
  };
  const auto manifest = engine.manifestPath(SpeechModel::qwenSpeech);
  const Case cases[] = {
      {"no manifest", [] {}, false},
      {"manifest not JSON", [&] { writeFile(manifest, "models/x"); }, false},
      {"manifest not a string", [&] { writeFile(manifest, "[\"models/x\"]"); }, false},
      {"folder without weights",
       [&] {
         writeFile(manifest, "\"models/x\"");
         writeFile(root / "models/x/config.json", "{}");
       },
       false},
      {"weights", [&] { writeFile(root / "models/x/model.safetensors", ""); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(engine.isSpeechInstalled(SpeechModel::qwenSpeech), c.installed);
  }
  // The Qwen3-ASR export may come in shards with an index; Whisper weights may not.
  std::filesystem::remove(root / "models/x/model.safetensors");
  writeFile(root / "models/x/model.safetensors.index.json", "{}");
  EXPECT_TRUE(engine.isSpeechInstalled(SpeechModel::qwenSpeech));
  writeFile(engine.manifestPath(SpeechModel::balanced), "\"models/x\"");
  EXPECT_FALSE(engine.isSpeechInstalled(SpeechModel::balanced));
}

TEST_F(InstalledChecks, TextNeedsTheMarkerAndTheConfiguration) {
  writeFile(engine.textReadyMarkerPath(TextModel::compact), "");
  EXPECT_FALSE(engine.isTextInstalled(TextModel::compact));
  std::filesystem::remove(engine.textReadyMarkerPath(TextModel::compact));
  writeFile(engine.textModelDirectory(TextModel::compact) / "config.json", "{}");
  EXPECT_FALSE(engine.isTextInstalled(TextModel::compact));
  writeFile(engine.textReadyMarkerPath(TextModel::compact), "");
  EXPECT_TRUE(engine.isTextInstalled(TextModel::compact));
  EXPECT_FALSE(engine.isTextInstalled(TextModel::balanced));
}

using Install = EngineFixture;

TEST_F(Install, FetchesOnlyWhatIsMissingAndThenWritesManifestAndMarker) {
  installText(root, TextModel::compact);
  scripts.download->run = [](const std::filesystem::path& r, std::optional<SpeechModel>,
                             std::optional<TextModel>) -> std::optional<std::filesystem::path> {
    testing::writeFile(r / "models/openai/whisper-small/model.safetensors", "w");
    return r / "models/openai/whisper-small";
  };
  engine.install(SpeechModel::balanced, TextModel::compact, {}).get();
  ASSERT_EQ(scripts.download->calls.size(), 1u);
  EXPECT_EQ(scripts.download->calls[0].speech, SpeechModel::balanced);
  EXPECT_EQ(scripts.download->calls[0].text, std::nullopt);
  EXPECT_EQ(testing::readFile(engine.manifestPath(SpeechModel::balanced)),
            "\"models/openai/whisper-small\"");
  EXPECT_TRUE(engine.isSpeechInstalled(SpeechModel::balanced));

  // Everything installed (or not asked for): nothing is downloaded or written.
  engine.install(SpeechModel::balanced, TextModel::compact, {}).get();
  engine.install(std::nullopt, std::nullopt, {}).get();
  EXPECT_EQ(scripts.download->calls.size(), 1u);
}

TEST_F(Install, WritesOnlyTheTextMarkerWhenOnlyTheTextModelIsMissing) {
  installSpeech(root, SpeechModel::qwenSpeech);
  scripts.download->run = [](const std::filesystem::path& r, std::optional<SpeechModel>,
                             std::optional<TextModel>) -> std::optional<std::filesystem::path> {
    testing::writeFile(r / "models/mlx-community/Qwen3-1.7B-4bit/config.json", "{}");
    testing::writeFile(r / "models/mlx-community/Qwen3-1.7B-4bit/model.safetensors", "w");
    return std::nullopt;
  };
  engine.install(SpeechModel::qwenSpeech, TextModel::balanced, {}).get();
  ASSERT_EQ(scripts.download->calls.size(), 1u);
  EXPECT_EQ(scripts.download->calls[0].speech, std::nullopt);
  EXPECT_EQ(scripts.download->calls[0].text, TextModel::balanced);
  EXPECT_TRUE(engine.isTextInstalled(TextModel::balanced));
  EXPECT_EQ(testing::readFile(engine.textReadyMarkerPath(TextModel::balanced)), "");
}

TEST_F(Install, WritesNothingAfterAFailedOrCancelledDownload) {
  std::stop_source cancel;
  scripts.download->run = [&](const std::filesystem::path& r, std::optional<SpeechModel>,
                              std::optional<TextModel>) -> std::optional<std::filesystem::path> {
    testing::writeFile(r / "models/q/model.safetensors", "w");
    testing::writeFile(r / "models/mlx-community/Qwen3-0.6B-4bit/config.json", "{}");
    if (!cancel.stop_requested()) throw std::runtime_error("connection lost");
    return r / "models/q";
  };
  EXPECT_THROW(engine.install(SpeechModel::qwenSpeech, TextModel::compact, {}).get(),
               std::runtime_error);
  cancel.request_stop();
  EXPECT_THROW(
      engine.install(SpeechModel::qwenSpeech, TextModel::compact, {}, cancel.get_token()).get(),
      Cancelled);
  EXPECT_FALSE(std::filesystem::exists(engine.manifestPath(SpeechModel::qwenSpeech)));
  EXPECT_FALSE(std::filesystem::exists(engine.textReadyMarkerPath(TextModel::compact)));
  EXPECT_FALSE(engine.isTextInstalled(TextModel::compact));
}

TEST_F(Install, TheEngineCancelsAndWaitsForADownloadWhenItEnds) {
  // A download that runs until it is cancelled (or gives up after a while).
  std::atomic<bool> started = false;
  std::atomic<bool> sawStop = false;
  ModelBackends backends = scripts.backends();
  backends.download = [&](const std::filesystem::path&, std::optional<SpeechModel>,
                          std::optional<TextModel>, const DownloadProgressCallback&,
                          std::stop_token stop) -> std::optional<std::filesystem::path> {
    started = true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sawStop = stop.stop_requested();
    return std::nullopt;
  };
  auto owner = std::make_unique<InferenceEngine>(root, backends);
  std::future<void> installed = owner->install(SpeechModel::balanced, std::nullopt, {});
  const auto waitStart = std::chrono::steady_clock::now();
  while (!started && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started);

  owner.reset();
  EXPECT_TRUE(sawStop) << "the engine ended without cancelling its download";
  ASSERT_EQ(installed.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the install thread outlived the engine";
  EXPECT_THROW(installed.get(), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(engine.manifestPath(SpeechModel::balanced)));
}

TEST_F(Install, TheEngineEndsInTimeWhileADownloadIsStuckInTheKernel) {
  // A download blocked opening a FIFO that no one writes: no cancellation reaches it. The
  // FIFO lets it go after a while anyway, so that a failing test ends.
  testing::Fifo fifo(dir / "stuck", std::chrono::seconds(6));
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto left = std::make_shared<std::atomic<bool>>(false);
  ModelBackends backends = scripts.backends();
  backends.download = [path = fifo.path(), entered, left](
                          const std::filesystem::path&, std::optional<SpeechModel>,
                          std::optional<TextModel>, const DownloadProgressCallback&,
                          std::stop_token) -> std::optional<std::filesystem::path> {
    *entered = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    *left = true;
    return path.parent_path();
  };
  auto owner = std::make_unique<InferenceEngine>(root, backends);
  std::future<void> installed = owner->install(SpeechModel::balanced, std::nullopt, {});
  const auto waitStart = std::chrono::steady_clock::now();
  while (!*entered && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(*entered);

  const auto start = std::chrono::steady_clock::now();
  owner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            InferenceEngine::kInstallStopWait + std::chrono::seconds(2));
  EXPECT_FALSE(*left) << "the FIFO let the download go before the engine ended";
  ASSERT_EQ(installed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(installed.get(), Cancelled);

  // Let go now (the writing end opened and closed), the thread ends on what it owns.
  const int writer = ::open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!*left && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(*left);
}

using Loading = EngineFixture;

TEST_F(Loading, RefusesAModelThatIsNotInstalled) {
  EXPECT_EQ(messageOf([&] { engine.loadSpeech(SpeechModel::qwenSpeech, false).get(); }),
            "Choose and download an offline package first.");
  EXPECT_EQ(scripts.native->loads, 0);
}

TEST_F(Loading, ReusesAWhisperPipelineOnlyForTheSameSettings) {
  installSpeech(root, SpeechModel::balanced);
  installSpeech(root, SpeechModel::qwenSpeech);
  engine.loadSpeech(SpeechModel::balanced, false).get();
  engine.loadSpeech(SpeechModel::balanced, false).get();
  EXPECT_EQ(scripts.whisper->loads, 1);
  EXPECT_EQ(scripts.whisper->loadRequests[0].modelFolder,
            root / "models/openai/openai_whisper-small");
  EXPECT_EQ(scripts.whisper->loadRequests[0].tokenizerFolder, root / "models/openai/whisper-small");

  engine.loadSpeech(SpeechModel::balanced, true).get();
  EXPECT_EQ(scripts.whisper->loads, 2);
  EXPECT_EQ(scripts.whisper->unloads, 1);

  // Switching to Qwen3-ASR unloads the pipeline: one kind of speech model at a time.
  engine.loadSpeech(SpeechModel::qwenSpeech, false).get();
  engine.loadSpeech(SpeechModel::qwenSpeech, false).get();
  EXPECT_EQ(scripts.native->loads, 1);
  EXPECT_EQ(scripts.whisper->unloads, 2);
  const auto loaded = engine.loadedModels().get();
  EXPECT_EQ(loaded.speech, SpeechModel::qwenSpeech);
  EXPECT_TRUE(loaded.nativeSpeech);
  EXPECT_FALSE(loaded.whisper);
}

// A pipeline is loaded; loading another one fails: the first is gone and none is left.
TEST_F(Loading, AFailedLoadLeavesNoModel) {
  installSpeech(root, SpeechModel::balanced);
  installSpeech(root, SpeechModel::quality);
  auto backends = scripts.backends();
  const auto scripted = backends.loadWhisper;
  backends.loadWhisper = [scripted](const WhisperLoadRequest& r) {
    if (r.model == SpeechModel::quality) throw std::runtime_error("bad weights");
    return scripted(r);
  };
  InferenceEngine failing(root, backends);
  failing.loadSpeech(SpeechModel::balanced, false).get();
  ASSERT_TRUE(failing.loadedModels().get().whisper);
  EXPECT_THROW(failing.loadSpeech(SpeechModel::quality, false).get(), std::runtime_error);
  const auto loaded = failing.loadedModels().get();
  EXPECT_FALSE(loaded.whisper);
  EXPECT_FALSE(loaded.nativeSpeech);
  EXPECT_EQ(scripts.whisper->unloads, 1);
  // Asking for the first model again loads it afresh.
  failing.loadSpeech(SpeechModel::balanced, false).get();
  EXPECT_TRUE(failing.loadedModels().get().whisper);
  EXPECT_EQ(scripts.whisper->loads, 2);
}

TEST_F(Loading, UnloadAllAndRemoveAllModels) {
  // A fresh engine has nothing to unload and no runtime cache to clear.
  engine.unloadAll().get();
  EXPECT_EQ(scripts.text->scratchClears, 0);

  installSpeech(root, SpeechModel::balanced);
  installText(root, TextModel::compact);
  engine.loadSpeech(SpeechModel::balanced, false).get();
  engine.removeAllModels().get();
  EXPECT_EQ(scripts.whisper->unloads, 1);
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_FALSE(engine.isSpeechInstalled(SpeechModel::balanced));
  EXPECT_FALSE(engine.isTextInstalled(TextModel::compact));
  EXPECT_FALSE(engine.loadedModels().get().speech.has_value());
  // Nothing left to remove is not a failure.
  engine.removeAllModels().get();
}

}  // namespace
}  // namespace orvallo
