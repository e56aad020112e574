// The error of the tokenizers: a tokenizer file whose content cannot be used.
#pragma once

#include <stdexcept>
#include <string>

namespace orvallo {

class TokenizerError : public std::runtime_error {
 public:
  enum class Kind { invalidFormat };

  static TokenizerError invalidFormat(std::string detail) {
    return TokenizerError(Kind::invalidFormat, std::move(detail));
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  TokenizerError(Kind kind, std::string detail)
      : std::runtime_error("Invalid tokenizer format: " + detail),
        kind_(kind),
        detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace orvallo
