// The text steps before BPE, as a tokenizer file describes them: the normaliser and the
// pre-tokenizer (split by the file's own regular expression, run with ICU).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <nlohmann/json.hpp>

namespace orvallo::tokenizer {

// The regular expression of GPT-2 style byte-level pre-tokenizers.
inline constexpr std::string_view kGpt2SplitPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
// The one of the Qwen2 and Qwen3 tokenizers.
inline constexpr std::string_view kQwenSplitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

class Normalizer {
 public:
  // From the "normalizer" member; null means none. Throws TokenizerError for kinds this
  // tokenizer does not run.
  static Normalizer fromJson(const nlohmann::json& config);
  static Normalizer nfc();
  std::string apply(std::string_view text) const;

 private:
  bool nfc_ = false;
};

class PreTokenizer {
 public:
  // From the "pre_tokenizer" member. Throws TokenizerError unless it holds a byte-level step.
  static PreTokenizer fromJson(const nlohmann::json& config);
  // Split by the pattern, then byte-level.
  static PreTokenizer splitThenByteLevel(std::string_view pattern);
  // Byte-level with the GPT-2 pattern.
  static PreTokenizer byteLevel(bool addPrefixSpace);

  PreTokenizer();
  PreTokenizer(PreTokenizer&&) noexcept;
  PreTokenizer& operator=(PreTokenizer&&) noexcept;
  ~PreTokenizer();

  // The pieces of the text (raw UTF-8; the byte-level mapping is the BPE model's).
  std::vector<std::string> split(std::string_view text) const;

 private:
  struct Step {
    std::shared_ptr<icu::RegexPattern> pattern;  // split, each match its own piece
    bool addPrefixSpace = false;                 // a byte-level step's leading space
  };
  void addStep(const nlohmann::json& config, bool& sawByteLevel);
  static std::shared_ptr<icu::RegexPattern> compile(std::string_view pattern, bool literal);

  std::vector<Step> steps_;
};

}  // namespace orvallo::tokenizer
