// The tokenizer of model-hub tokenizer files: "tokenizer.json" with a byte-level BPE model,
// or the two-file form "vocab.json" + "merges.txt" (with the added tokens of
// "tokenizer_config.json" / "added_tokens.json"). It reads only local files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvallo::tokenizer {

// A token recognised in the text before BPE, such as "<|im_start|>".
struct AddedToken {
  int32_t id = 0;
  std::string content;
  bool special = false;
  bool lstrip = false;      // swallows the white space before it
  bool rstrip = false;      // swallows the white space after it
  bool normalized = false;  // matched in the normalised text rather than the raw text
  bool singleWord = false;  // only where it is not part of a longer word
};

class HubTokenizer {
 public:
  // Reads "tokenizer.json" from the folder when present, else "vocab.json" + "merges.txt".
  // Throws FileError when a file cannot be read and TokenizerError when its content
  // cannot be used.
  static HubTokenizer load(const std::filesystem::path& folder);
  static HubTokenizer loadTokenizerJson(const std::filesystem::path& file);
  static HubTokenizer loadVocabAndMerges(const std::filesystem::path& folder);

  HubTokenizer(HubTokenizer&&) noexcept;
  HubTokenizer& operator=(HubTokenizer&&) noexcept;
  ~HubTokenizer();

  // The ids of the text; no special tokens are added around it. Added tokens written in the
  // text become their own ids.
  std::vector<int32_t> encode(std::string_view text) const;
  // The text of the ids. Ids without a token are skipped; bytes of a character split over
  // several tokens are joined before they are read as UTF-8, and invalid UTF-8 becomes
  // U+FFFD.
  std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const;

  // Lookups in the vocabulary and the added tokens.
  std::optional<int32_t> tokenToId(std::string_view token) const;
  std::optional<std::string> idToToken(int32_t id) const;
  bool isSpecial(int32_t id) const;

  const std::vector<AddedToken>& addedTokens() const;
  // Entries of the BPE vocabulary (added tokens not counted).
  size_t vocabularySize() const;
  size_t mergeCount() const;

 private:
  struct Impl;
  explicit HubTokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvallo::tokenizer
