#include "inference/engine/speech_errors.h"

namespace orvallo {

std::optional<std::string> userText(const whisper::WhisperError& error) {
  using Kind = whisper::WhisperError::Kind;
  switch (error.kind()) {
    case Kind::tokenizerMissing:
      return "Tokenizer missing. Reinstall the speech model.";
    case Kind::tokenizerIncomplete:
      return "Speech tokenizer is incomplete: " + error.detail();
    case Kind::notReady:
      return "Speech recognition could not start. Please retry or download the offline "
             "package again.";
    case Kind::detectionUnavailable:
      return "Language detection was unavailable.";
    case Kind::failure:
      break;
  }
  return std::nullopt;
}

}  // namespace orvallo
