// The real models behind the engine's backends.
#include "inference/engine/model_backends.h"
#include "inference/engine/speech_errors.h"
#include "inference/qwen_asr/qwen3_asr_model.h"
#include "inference/runtime/thread_pool.h"
#include "inference/whisper/decoding_settings.h"
#include "inference/whisper/offline_whisper_pipeline.h"
#include "inference/whisper/prompt_safe_text_decoder.h"
#include "inference/whisper/text_decoder.h"
#include "inference/writing/qwen3_text_model.h"
#include "packages/offline_package_downloader.h"

namespace orvallo {
namespace {

// The Whisper pipeline behind the engine's interface, with the system's fixed decoding
// settings around the per-call language and prompt.
class PipelineWhisperSpeech final : public WhisperSpeech {
 public:
  explicit PipelineWhisperSpeech(std::unique_ptr<whisper::OfflineWhisperPipeline> pipeline)
      : pipeline_(std::move(pipeline)) {}

  bool hasTokenizer() const override { return pipeline_->tokenizer() != nullptr; }
  std::optional<int32_t> tokenToId(std::string_view token) const override {
    const auto tokenizer = pipeline_->tokenizer();
    if (!tokenizer) return std::nullopt;
    const auto id = tokenizer->convertTokenToId(std::string(token));
    return id ? std::optional<int32_t>(*id) : std::nullopt;
  }
  std::vector<int32_t> encode(std::string_view text) const override {
    const auto tokenizer = pipeline_->tokenizer();
    if (!tokenizer) return {};
    const auto ids = tokenizer->encode(std::string(text));
    return {ids.begin(), ids.end()};
  }
  std::map<std::string, double> languageProbabilities(std::span<const float> samples,
                                                      std::stop_token stop) override {
    return withSpeechUserTexts([&] { return pipeline_->languageProbabilities(samples, stop); });
  }
  std::vector<std::string> transcribe(std::span<const float> samples,
                                      const WhisperDecodingChoice& choice,
                                      std::stop_token stop) override {
    const auto options = whisper::transcriptionOptions(
        choice.language, std::vector<int>(choice.promptTokens.begin(), choice.promptTokens.end()));
    std::vector<std::string> texts;
    auto results =
        withSpeechUserTexts([&] { return pipeline_->transcribe(samples, options, stop); });
    for (auto& result : results) {
      texts.push_back(std::move(result.text));
    }
    return texts;
  }
  void unloadModels() override { pipeline_->unloadModels(); }

 private:
  std::unique_ptr<whisper::OfflineWhisperPipeline> pipeline_;
};

// The Qwen3-ASR recogniser behind the engine's interface.
class AsrNativeSpeech final : public NativeSpeech {
 public:
  explicit AsrNativeSpeech(std::unique_ptr<Qwen3AsrModel> model) : model_(std::move(model)) {}

  NativeSpeechAnswer transcribe(std::span<const float> samples, int sampleRate,
                                const std::optional<std::string>& language, int maxNewTokens,
                                const std::string& context, std::stop_token stop) override {
    Qwen3AsrAnswer answer =
        model_->transcribe(samples, sampleRate, language, maxNewTokens, context, stop);
    return {std::move(answer.text), std::move(answer.language), answer.noSpeech};
  }

 private:
  std::unique_ptr<Qwen3AsrModel> model_;
};

}  // namespace

ModelBackends ModelBackends::standard(std::string hubBase) {
  ModelBackends backends;
  backends.loadWhisper = [](const WhisperLoadRequest& request) {
    // The runtime has no compute units to choose, so backgroundSafe changes nothing here;
    // compactMultilingual is the large model kept in 8-bit codes.
    whisper::WhisperPipelineConfig config;
    config.modelFolder = request.modelFolder;
    config.tokenizerFolder = request.tokenizerFolder;
    config.load = true;
    config.quantize8Bit = request.model == SpeechModel::compactMultilingual;
    config.textDecoder =
        std::make_shared<whisper::PromptSafeTextDecoder>(std::make_unique<whisper::TextDecoder>());
    auto pipeline = withSpeechUserTexts(
        [&] { return whisper::OfflineWhisperPipeline::create(std::move(config)); });
    return std::unique_ptr<WhisperSpeech>(new PipelineWhisperSpeech(std::move(pipeline)));
  };
  backends.loadNativeSpeech = [](const std::filesystem::path& modelFolder,
                                 const std::filesystem::path& tokenizerFolder,
                                 std::stop_token stop) {
    return std::unique_ptr<NativeSpeech>(new AsrNativeSpeech(
        std::make_unique<Qwen3AsrModel>(modelFolder, tokenizerFolder, std::move(stop))));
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
  backends.hubBase = std::move(hubBase);
  return backends;
}

}  // namespace orvallo
