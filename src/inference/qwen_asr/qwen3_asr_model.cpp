#include "inference/qwen_asr/qwen3_asr_model.h"

#include <stdexcept>

#include "inference/qwen_asr/audio_model_error.h"
#include "inference/qwen_asr/qwen3_asr_tokens.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {

namespace tokens = qwen3_asr_tokens;

namespace {

constexpr std::size_t kMaxContextIds = 128;
constexpr std::string_view kMarker = "<asr_text>";
constexpr std::string_view kLanguagePrefix = "language ";
constexpr std::string_view kFailureMarker = "[CoreML";

}  // namespace

Qwen3AsrModel::Qwen3AsrModel(const std::filesystem::path& modelFolder,
                             const std::filesystem::path& tokenizerFolder, std::stop_token stop,
                             Qwen3Tokenizer::LoadNotes notes) {
  throwIfCancelled(stop);
  encoder_ = std::make_unique<Qwen3AsrEncoder>(Qwen3AsrEncoder::load(modelFolder));
  throwIfCancelled(stop);
  decoder_ = std::make_unique<Qwen3AsrTextDecoder>(Qwen3AsrTextDecoder::load(modelFolder, stop));
  throwIfCancelled(stop);
  auto tokenizer = std::make_shared<Qwen3Tokenizer>();
  tokenizer->setLoadNotes(std::move(notes));
  tokenizer->load(tokenizerFolder / "vocab.json");
  tokenizer_ = std::move(tokenizer);
}

Qwen3AsrModel::Prompt Qwen3AsrModel::prompt(const std::string& context,
                                            const std::optional<std::string>& language) const {
  Prompt p;
  p.beforeAudio = {tokens::imStart, tokens::system, tokens::newline};
  if (tokenizer_ && !context.empty()) {
    const auto ids = tokenizer_->encode(context);
    for (std::size_t i = 0; i < ids.size() && i < kMaxContextIds; ++i)
      p.beforeAudio.push_back(static_cast<int32_t>(ids[i]));
  }
  p.beforeAudio.insert(p.beforeAudio.end(), {tokens::imEnd, tokens::newline, tokens::imStart,
                                             tokens::user, tokens::newline, tokens::audioStart});
  p.afterAudio = {tokens::audioEnd, tokens::imEnd,     tokens::newline,
                  tokens::imStart,  tokens::assistant, tokens::newline};
  if (language) {
    if (tokenizer_)
      for (int64_t id : tokenizer_->encode(std::string(kLanguagePrefix) + *language))
        p.afterAudio.push_back(static_cast<int32_t>(id));
    p.afterAudio.push_back(tokens::asrText);
  }
  return p;
}

std::vector<int32_t> Qwen3AsrModel::generate(std::span<const float> samples, int sampleRate,
                                             const std::optional<std::string>& language,
                                             int maxNewTokens, const std::string& context,
                                             std::stop_token stop) {
  throwIfCancelled(stop);
  if (sampleRate != inference::QwenSpeechFeatureExtractor::sampleRate)
    throw std::invalid_argument("the speech model takes " +
                                std::to_string(inference::QwenSpeechFeatureExtractor::sampleRate) +
                                " samples per second, not " + std::to_string(sampleRate));
  Qwen3AsrTextDecoder& d = *decoder_;
  const Prompt p = prompt(context, language);
  {
    // The clip's features, its encoding and the audio rows are gone before the answer is
    // decoded, while the cache grows.
    auto features = featureExtractor_.extract(samples);
    throwIfCancelled(stop);
    auto audio = encoder_->encode(features.data, features.melBins, features.timeFrames);
    features = {};
    d.reset();
    d.prefill(p.beforeAudio);
    const std::vector<float> rows = d.audioEmbeddingRows(audio.embeddings, audio.outputLength);
    audio.embeddings = {};
    for (int64_t start = 0; start < audio.outputLength; start += d.batchSize()) {
      throwIfCancelled(stop);
      d.prefill(rows, start, std::min(audio.outputLength - start, d.batchSize()));
    }
  }
  const auto logits = d.prefill(p.afterAudio);

  // The answer never starts by closing the turn.
  int32_t token = Qwen3AsrTextDecoder::bestToken(logits);
  if (token == tokens::imEnd) token = Qwen3AsrTextDecoder::bestToken(logits, tokens::imEnd);
  std::vector<int32_t> ids{token};
  for (int i = 1; i < maxNewTokens; ++i) {
    throwIfCancelled(stop);
    // After the end of the turn, or the end of text, nothing more belongs to the answer.
    if (ids.back() == tokens::imEnd || ids.back() == tokens::endOfText) break;
    // A run that would pass the cache ends with the text so far.
    if (d.currentPosition() + 1 > d.usableLength()) break;
    ids.push_back(Qwen3AsrTextDecoder::bestToken(d.step(d.embed(ids.back()))));
  }
  return ids;
}

Qwen3AsrAnswer Qwen3AsrModel::transcribe(std::span<const float> samples, int sampleRate,
                                         const std::optional<std::string>& language,
                                         int maxNewTokens, const std::string& context,
                                         std::stop_token stop) {
  const auto ids = generate(samples, sampleRate, language, maxNewTokens, context, stop);
  std::string decoded;
  if (tokenizer_) {
    decoded = tokenizer_->decode(std::vector<int64_t>(ids.begin(), ids.end()));
  } else {
    for (std::size_t i = 0; i < ids.size(); ++i)
      decoded += (i > 0 ? " " : "") + std::to_string(ids[i]);
    Qwen3AsrAnswer answer;
    answer.text = std::move(decoded);
    return answer;
  }
  return splitAnswer(decoded);
}

Qwen3AsrAnswer Qwen3AsrModel::splitAnswer(const std::string& decoded) {
  Qwen3AsrAnswer answer;
  const auto marker = decoded.find(kMarker);
  if (marker == std::string::npos) {
    answer.text = decoded;
  } else {
    const std::string head = text::trimmed(std::string_view(decoded).substr(0, marker));
    if (head.starts_with(kLanguagePrefix))
      answer.language = text::trimmed(std::string_view(head).substr(kLanguagePrefix.size()));
    answer.text = trimSpacesAndTabs(std::string_view(decoded).substr(marker + kMarker.size()));
  }
  answer.noSpeech = answer.text.starts_with(kFailureMarker);
  return answer;
}

}  // namespace orvallo
