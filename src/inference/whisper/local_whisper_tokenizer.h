// The Whisper tokenizer read from the local tokenizer folder: a model-hub tokenizer with the
// Whisper special tokens and language tokens found in its vocabulary and checked both ways.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "inference/whisper/whisper_tokenizer.h"

namespace orvallo::whisper {

// What the Whisper tokenizer needs of a tokenizer read from model-hub tokenizer files.
class BaseTokenizer {
 public:
  virtual ~BaseTokenizer() = default;
  // The ids of the text, with the library's default options (no special tokens added).
  virtual std::vector<int> encode(const std::string& text) const = 0;
  virtual std::string decode(std::span<const int> ids) const = 0;
  virtual std::optional<int> tokenToId(const std::string& token) const = 0;
  virtual std::optional<std::string> idToToken(int id) const = 0;
};

// Reads the tokenizer files of a local folder ("tokenizer.json", or "vocab.json" +
// "merges.txt"); never touches the network. Throws the tokenizer library's errors.
std::shared_ptr<const BaseTokenizer> loadBaseTokenizer(const std::filesystem::path& folder);

class LocalWhisperTokenizer : public WhisperTokenizer {
 public:
  // Throws WhisperError (tokenizerIncomplete, detail the token) for a required special token
  // that is missing or does not map back to itself.
  explicit LocalWhisperTokenizer(std::shared_ptr<const BaseTokenizer> base);

  std::vector<int> encode(const std::string& text) const override;
  std::string decode(std::span<const int> tokens) const override;
  std::optional<int> convertTokenToId(const std::string& token) const override;
  std::optional<std::string> convertIdToToken(int id) const override;
  const SpecialTokens& specialTokens() const override { return specialTokens_; }
  const std::set<int>& allLanguageTokens() const override { return allLanguageTokens_; }
  WordTokens splitToWordTokens(std::span<const int> tokens) const override;

  const BaseTokenizer& base() const { return *base_; }

 private:
  int require(const std::string& token) const;

  std::shared_ptr<const BaseTokenizer> base_;
  SpecialTokens specialTokens_;
  std::set<int> allLanguageTokens_;
};

}  // namespace orvallo::whisper
