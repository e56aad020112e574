/*
 * Builds the steps that run before BPE from the normalizer and pre_tokenizer JSON members, or from
 * fixed patterns. Normalizer only records whether NFC applies. PreTokenizer holds an ordered list
 * of steps, each an optional ICU pattern plus a prefix-space flag. split runs every step over all
 * the pieces left by the step before it.
 */
#include "inference/tokenizer/pre_tokenizer.h"

#include <unicode/regex.h>

#include "inference/tokenizer/tokenizer_error.h"
#include "platform/text.h"

namespace orvallo::tokenizer {

namespace {

// Every step object must carry a string "type"; anything else is rejected as invalid format.
std::string typeOf(const nlohmann::json& config) {
  if (!config.is_object() || !config.contains("type") || !config["type"].is_string())
    throw TokenizerError::invalidFormat("a step without a \"type\"");
  return config["type"].get<std::string>();
}

// A missing or null member gives the fallback, while any non-boolean value throws.
bool boolMember(const nlohmann::json& config, const char* key, bool fallback) {
  auto it = config.find(key);
  if (it == config.end() || it->is_null()) return fallback;
  if (!it->is_boolean())
    throw TokenizerError::invalidFormat(std::string("\"") + key + "\" is not a boolean");
  return it->get<bool>();
}

}  // namespace

Normalizer Normalizer::fromJson(const nlohmann::json& config) {
  Normalizer n;
  if (config.is_null()) return n;
  const std::string type = typeOf(config);
  if (type == "NFC") {
    n.nfc_ = true;
  } else if (type == "Sequence" && config.contains("normalizers") &&
             config["normalizers"].is_array()) {
    // A Sequence turns on NFC when any of its steps does, recursing through nested sequences, and
    // any unsupported step throws. A Sequence without a "normalizers" array falls to the error
    // branch below.
    for (const auto& step : config["normalizers"]) n.nfc_ |= fromJson(step).nfc_;
  } else {
    throw TokenizerError::invalidFormat("unsupported normalizer \"" + type + "\"");
  }
  return n;
}

Normalizer Normalizer::nfc() {
  Normalizer n;
  n.nfc_ = true;
  return n;
}

std::string Normalizer::apply(std::string_view text) const {
  if (!nfc_) return std::string(text);
  return text::nfc(text);
}

PreTokenizer::PreTokenizer() = default;
PreTokenizer::PreTokenizer(PreTokenizer&&) noexcept = default;
PreTokenizer& PreTokenizer::operator=(PreTokenizer&&) noexcept = default;
PreTokenizer::~PreTokenizer() = default;

// String patterns use UREGEX_LITERAL so their characters match as written. The shared_ptr owns the
// compiled pattern, so moved steps share it.
std::shared_ptr<icu::RegexPattern> PreTokenizer::compile(std::string_view pattern, bool literal) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::shared_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      text::toUnicode(pattern), literal ? UREGEX_LITERAL : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    throw TokenizerError::invalidFormat("split pattern does not compile: " +
                                        std::string(u_errorName(status)));
  }
  return compiled;
}

// Sequences are flattened depth-first, so steps_ keeps the file's order.
void PreTokenizer::addStep(const nlohmann::json& config, bool& sawByteLevel) {
  const std::string type = typeOf(config);
  if (type == "Sequence") {
    if (!config.contains("pretokenizers") || !config["pretokenizers"].is_array())
      throw TokenizerError::invalidFormat("a Sequence without \"pretokenizers\"");
    for (const auto& step : config["pretokenizers"]) addStep(step, sawByteLevel);
  } else if (type == "Split") {
    const auto behavior = config.value("behavior", std::string());
    // Only Isolated splitting without inversion is accepted, since split makes each match its own
    // piece.
    if (behavior != "Isolated" || boolMember(config, "invert", false))
      throw TokenizerError::invalidFormat("unsupported split behaviour \"" + behavior + "\"");
    const auto& pattern = config.contains("pattern") ? config["pattern"] : nlohmann::json();
    if (pattern.contains("Regex") && pattern["Regex"].is_string()) {
      steps_.push_back(Step{compile(pattern["Regex"].get<std::string>(), false), false});
    } else if (pattern.contains("String") && pattern["String"].is_string()) {
      steps_.push_back(Step{compile(pattern["String"].get<std::string>(), true), false});
    } else {
      throw TokenizerError::invalidFormat("a Split without a pattern");
    }
  } else if (type == "ByteLevel") {
    sawByteLevel = true;
    Step step;
    step.addPrefixSpace = boolMember(config, "add_prefix_space", false);
    // With use_regex false the step has no pattern and only adds the prefix space.
    if (boolMember(config, "use_regex", true)) step.pattern = compile(kGpt2SplitPattern, false);
    steps_.push_back(std::move(step));
  } else {
    throw TokenizerError::invalidFormat("unsupported pre-tokenizer \"" + type + "\"");
  }
}

PreTokenizer PreTokenizer::fromJson(const nlohmann::json& config) {
  PreTokenizer p;
  bool sawByteLevel = false;
  // A null config adds no step and so fails the byte-level check below.
  if (!config.is_null()) p.addStep(config, sawByteLevel);
  if (!sawByteLevel) throw TokenizerError::invalidFormat("the pre-tokenizer is not byte-level");
  return p;
}

PreTokenizer PreTokenizer::splitThenByteLevel(std::string_view pattern) {
  PreTokenizer p;
  // Holds only the split step; the byte-level mapping is left to the BPE model.
  p.steps_.push_back(Step{compile(pattern, false), false});
  return p;
}

PreTokenizer PreTokenizer::byteLevel(bool addPrefixSpace) {
  PreTokenizer p;
  p.steps_.push_back(Step{compile(kGpt2SplitPattern, false), addPrefixSpace});
  return p;
}

// Empty text gives no pieces. Otherwise each step re-splits every piece from the previous step.
std::vector<std::string> PreTokenizer::split(std::string_view text) const {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  pieces.emplace_back(text);
  for (const Step& step : steps_) {
    std::vector<std::string> out;
    out.reserve(pieces.size() * 2);
    for (std::string& piece : pieces) {
      // front() is called only on non-empty pieces, because the input text is non-empty and take
      // drops empty ranges.
      if (step.addPrefixSpace && piece.front() != ' ') piece.insert(piece.begin(), ' ');
      if (!step.pattern) {
        out.push_back(std::move(piece));
        continue;
      }
      // Match offsets are UTF-16 units of the UnicodeString, and each range is converted back to
      // UTF-8.
      const icu::UnicodeString u = text::toUnicode(piece);
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(u, status));
      if (U_FAILURE(status)) throw std::runtime_error("ICU regular expression matcher failed");
      int32_t last = 0;
      auto take = [&](int32_t from, int32_t to) {
        if (from == to) return;
        std::string s;
        u.tempSubStringBetween(from, to).toUTF8String(s);
        out.push_back(std::move(s));
      };
      // The gaps between matches are kept as pieces too, so no text is lost; for example, the
      // pattern \d on "a1b" gives "a", "1", "b".
      while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        take(last, start);
        take(start, end);
        last = end;
      }
      if (U_FAILURE(status)) throw std::runtime_error("ICU regular expression search failed");
      // Takes the text after the last match, or the whole piece when nothing matched.
      take(last, u.length());
    }
    pieces = std::move(out);
  }
  return pieces;
}

}  // namespace orvallo::tokenizer
