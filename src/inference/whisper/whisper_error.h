// The Whisper network's error. Its kind says what went wrong; the engine decides what the
// user reads for each kind. what() is a diagnostic text, never shown as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace orvallo::whisper {

class WhisperError : public std::runtime_error {
 public:
  enum class Kind {
    // A broken model file, sampler output or call order; detail says which.
    failure,
    // The pipeline has no tokenizer folder to read.
    tokenizerMissing,
    // The tokenizer lacks a special token the decoder needs; detail is the token.
    tokenizerIncomplete,
    // A run was asked of a pipeline that has no tokenizer.
    notReady,
    // The language probe could not run: no feature extractor, encoder or encoder output.
    detectionUnavailable,
  };

  explicit WhisperError(const std::string& detail) : WhisperError(Kind::failure, detail) {}
  WhisperError(Kind kind, std::string detail)
      : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  static std::string describe(Kind kind, const std::string& detail) {
    switch (kind) {
      case Kind::tokenizerMissing:
        return "Whisper tokenizer folder missing";
      case Kind::tokenizerIncomplete:
        return "Whisper tokenizer lacks " + detail;
      case Kind::notReady:
        return "Whisper pipeline has no tokenizer";
      case Kind::detectionUnavailable:
        return "Whisper language probe unavailable: " + detail;
      case Kind::failure:
        break;
    }
    return detail;
  }

  Kind kind_;
  std::string detail_;
};

}  // namespace orvallo::whisper
