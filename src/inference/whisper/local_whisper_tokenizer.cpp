#include "inference/whisper/local_whisper_tokenizer.h"

#include "inference/whisper/whisper_error.h"

namespace orvallo::whisper {

LocalWhisperTokenizer::LocalWhisperTokenizer(std::shared_ptr<const BaseTokenizer> base)
    : base_(std::move(base)) {
  SpecialTokens& s = specialTokens_;
  if (auto id = convertTokenToId("<|nocaptions|>")) {
    s.noSpeechToken = *id;
  } else {
    s.noSpeechToken = require("<|nospeech|>");
  }
  s.endToken = require("<|endoftext|>");
  s.englishToken = require("<|en|>");
  s.noTimestampsToken = require("<|notimestamps|>");
  s.specialTokenBegin = require("<|endoftext|>");
  s.startOfPreviousToken = require("<|startofprev|>");
  s.startOfTranscriptToken = require("<|startoftranscript|>");
  s.timeTokenBegin = require("<|0.00|>");
  s.transcribeToken = require("<|transcribe|>");
  s.translateToken = require("<|translate|>");
  const std::vector<int> blank = base_->encode(" ");
  s.whitespaceToken = blank.empty() ? 220 : blank.front();

  for (const std::string& code : whisperLanguageCodes()) {
    if (auto id = convertTokenToId("<|" + code + "|>")) allLanguageTokens_.insert(*id);
  }
}

int LocalWhisperTokenizer::require(const std::string& token) const {
  if (auto id = convertTokenToId(token)) return *id;
  throw WhisperError(WhisperError::Kind::tokenizerIncomplete, token);
}

std::vector<int> LocalWhisperTokenizer::encode(const std::string& text) const {
  return base_->encode(text);
}

std::string LocalWhisperTokenizer::decode(std::span<const int> tokens) const {
  return base_->decode(tokens);
}

std::optional<int> LocalWhisperTokenizer::convertTokenToId(const std::string& token) const {
  // An id counts only when it maps back to the same text: a vocabulary that reuses an id
  // for another text would otherwise hand the decoder the wrong token.
  const std::optional<int> id = base_->tokenToId(token);
  if (!id) return std::nullopt;
  const std::optional<std::string> back = base_->idToToken(*id);
  if (!back || *back != token) return std::nullopt;
  return id;
}

std::optional<std::string> LocalWhisperTokenizer::convertIdToToken(int id) const {
  return base_->idToToken(id);
}

WordTokens LocalWhisperTokenizer::splitToWordTokens(std::span<const int> tokens) const {
  static const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  WordTokens out;
  std::vector<int> current;
  for (int id : tokens) {
    current.push_back(id);
    std::string text = base_->decode(current);
    if (text.find(kReplacement) == std::string::npos) {
      out.words.push_back(std::move(text));
      out.tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) {
    out.words.push_back(base_->decode(current));
    out.tokens.push_back(std::move(current));
  }
  return out;
}

}  // namespace orvallo::whisper
