// The error of the speech model's code: a missing part of the model, or a run that produced
// no usable output. Its two texts are data for diagnostics.
#pragma once

#include <stdexcept>
#include <string>

namespace orvallo {

class AudioModelError : public std::runtime_error {
 public:
  enum class Kind { modelLoadFailed, inferenceFailed };

  static AudioModelError modelLoadFailed(std::string modelId, std::string reason) {
    return AudioModelError(Kind::modelLoadFailed, std::move(modelId), std::move(reason));
  }
  static AudioModelError inferenceFailed(std::string operation, std::string reason) {
    return AudioModelError(Kind::inferenceFailed, std::move(operation), std::move(reason));
  }

  Kind kind() const { return kind_; }
  // modelId of modelLoadFailed, operation of inferenceFailed.
  const std::string& first() const { return first_; }
  const std::string& modelId() const { return first_; }
  const std::string& operation() const { return first_; }
  const std::string& reason() const { return reason_; }

 private:
  AudioModelError(Kind kind, std::string first, std::string reason)
      : std::runtime_error(
            (kind == Kind::modelLoadFailed ? "modelLoadFailed(" : "inferenceFailed(") + first +
            "): " + reason),
        kind_(kind),
        first_(std::move(first)),
        reason_(std::move(reason)) {}

  Kind kind_;
  std::string first_;
  std::string reason_;
};

}  // namespace orvallo
