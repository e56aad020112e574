// The real models behind the engine's backends.
#include "inference/model_backends.h"
#include "inference/runtime/thread_pool.h"
#include "inference/writing/qwen3_text_model.h"
#include "model/orvallo_error.h"
#include "packages/offline_package_downloader.h"

namespace orvallo {
namespace {

constexpr const char* kCouldNotStart =
    "Speech recognition could not start. Please retry or download the offline package again.";

}  // namespace

ModelBackends ModelBackends::standard(std::string hubBase) {
  ModelBackends backends;
  backends.loadWhisper = [](const WhisperLoadRequest&) -> std::unique_ptr<WhisperSpeech> {
    throw OrvalloError(kCouldNotStart);
  };
  backends.loadNativeSpeech = [](const std::filesystem::path&,
                                 const std::filesystem::path&) -> std::unique_ptr<NativeSpeech> {
    throw OrvalloError(kCouldNotStart);
  };
  backends.loadText = [](const std::filesystem::path& folder) {
    return std::unique_ptr<TextModelContainer>(Qwen3TextModel::load(folder));
  };
  backends.setScratchLimit = [](size_t bytes) {
    runtime::ThreadPool::global().setScratchLimit(bytes);
  };
  backends.clearScratch = [] { runtime::ThreadPool::global().releaseScratch(); };
  backends.download = [hubBase](const std::filesystem::path& root,
                                std::optional<SpeechModel> speech, std::optional<TextModel> text,
                                const DownloadProgressCallback& progress, std::stop_token stop) {
    OfflinePackageDownloader::Options options;
    options.hubBase = hubBase;
    return OfflinePackageDownloader(root, options).download(speech, text, progress, stop);
  };
  return backends;
}

}  // namespace orvallo
