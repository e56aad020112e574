#include "inference/qwen_asr/qwen3_tokenizer.h"

#include <charconv>
#include <memory>
#include <stdexcept>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "inference/tokenizer/bpe_merge.h"
#include "inference/tokenizer/byte_level.h"
#include "inference/tokenizer/json_scanner.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace orvallo {

namespace fs = std::filesystem;
using tokenizer::appendByteLevelDecoded;
using tokenizer::byteLevelEncode;
using tokenizer::readTokenizerFile;

namespace {

std::string readUtf8(const fs::path& path) {
  std::string data = readTokenizerFile(path);
  if (!text::isValidUtf8(data))
    throw FileError(std::make_error_code(std::errc::illegal_byte_sequence), path,
                    "Tokenizer file is not UTF-8 text");
  return data;
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A decimal integer: one optional sign, then digits only, within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
  int64_t value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// The user-perceived characters of the text.
template <class F>
void forEachCharacter(std::string_view utf8, F f) {
  if (utf8.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  it->setText(ut, status);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    f(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  utext_close(ut);
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Spaces and tabs: the space separators and U+0009.
bool isBlank(UChar32 c) {
  return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

std::string trimSpacesAndTabs(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0;
  auto end = static_cast<int32_t>(s.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, end, c);
    if (!isBlank(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!isBlank(c)) break;
    end = prev;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

void Qwen3Tokenizer::load(const fs::path& vocabFile) {
  const std::string data = readTokenizerFile(vocabFile);
  // The expected shape is read directly; anything else is parsed once more to tell a
  // malformed file from one of the wrong shape.
  std::vector<std::pair<std::string, int64_t>> entries;
  bool wellFormed = text::isValidUtf8(data);
  if (wellFormed) {
    try {
      tokenizer::JsonScanner scanner(data);
      std::string scratch;
      scanner.beginObject();
      entries.reserve(data.size() / 16);
      while (scanner.nextMemberKey()) {
        std::string key(scanner.readString(scratch));
        scanner.expectColon();
        entries.emplace_back(std::move(key), scanner.readInteger());
      }
      scanner.expectEnd();
    } catch (const TokenizerError&) {
      wellFormed = false;
    }
  }
  if (!wellFormed) {
    json::parse(data);  // throws for malformed JSON
    throw TokenizerError::invalidFormat("Expected {token: id} dictionary");
  }
  // The speech model loads its tokenizer on every dictation: the two maps and the merge
  // list are built on three threads. The merge list is kept aside until the added tokens
  // are in, so a failure leaves exactly what the steps before it read.
  const fs::path folder = vocabFile.parent_path();
  const bool hasMerges = fileExists(folder / "merges.txt");
  Merges merges;
  std::exception_ptr mergesError;
  std::jthread mergesReader;
  if (hasMerges) {
    mergesReader = std::jthread([&] {
      try {
        merges = readMerges(folder / "merges.txt");
      } catch (...) {
        mergesError = std::current_exception();
      }
    });
  }
  {
    std::jthread ids([&] {
      idToToken_.reserve(idToToken_.size() + entries.size());
      for (const auto& [tokenText, id] : entries) idToToken_[id] = tokenText;
    });
    tokenToId_.reserve(tokenToId_.size() + entries.size());
    for (const auto& [tokenText, id] : entries) tokenToId_[tokenText] = id;
  }
  if (fileExists(folder / "tokenizer_config.json"))
    loadAddedTokens(folder / "tokenizer_config.json");
  if (hasMerges) {
    mergesReader.join();
    if (mergesError) std::rethrow_exception(mergesError);
    addMerges(std::move(merges));
  }
  if (notes_) {
    notes_("Loaded tokenizer with " + std::to_string(idToToken_.size()) + " tokens, " +
           std::to_string(bpeMerges_.size()) + " merges");
  }
}

void Qwen3Tokenizer::loadAddedTokens(const fs::path& file) {
  const Json config = json::parse(readTokenizerFile(file));
  if (!config.is_object()) return;
  if (!config.contains("added_tokens_decoder")) return;
  const Json& decoder = config["added_tokens_decoder"];
  if (!decoder.is_object()) return;
  for (const auto& [key, entry] : decoder.items())
    if (!entry.is_object()) return;
  int64_t count = 0;
  for (const auto& [key, entry] : decoder.items()) {
    const auto id = parseDecimal(key);
    if (!id || !entry.contains("content") || !entry["content"].is_string()) continue;
    const std::string tokenText = entry["content"].get<std::string>();
    idToToken_[*id] = tokenText;
    tokenToId_[tokenText] = *id;
    ++count;
  }
  if (notes_)
    notes_("Loaded " + std::to_string(count) + " added tokens from tokenizer_config.json");
}

Qwen3Tokenizer::Merges Qwen3Tokenizer::readMerges(const fs::path& file) {
  const std::string data = readUtf8(file);
  const auto lines = tokenizer::parseMergeLines(data);
  Merges merges;
  merges.pairs.reserve(lines.size());
  merges.ranks.reserve(lines.size());
  std::string key;
  for (const auto& m : lines) {
    key.assign(m.left).append(" ").append(m.right);
    merges.ranks[key] = m.line;
    merges.pairs.emplace_back(m.left, m.right);
  }
  return merges;
}

void Qwen3Tokenizer::addMerges(Merges merges) {
  if (bpeMerges_.empty() && bpeMergeRanks_.empty()) {
    bpeMerges_ = std::move(merges.pairs);
    bpeMergeRanks_ = std::move(merges.ranks);
    return;
  }
  bpeMerges_.insert(bpeMerges_.end(), merges.pairs.begin(), merges.pairs.end());
  for (auto& [key, rank] : merges.ranks) bpeMergeRanks_[key] = rank;
}

void Qwen3Tokenizer::loadMerges(const fs::path& file) {
  addMerges(readMerges(file));
}

std::vector<std::string> Qwen3Tokenizer::preSplit(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  forEachCharacter(text, [&](std::string_view c) {
    if (c == " " || c == "\n" || c == "\t") {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.assign(c);
    } else {
      current.append(c);
    }
  });
  if (!current.empty()) pieces.push_back(std::move(current));
  for (std::string& piece : pieces) piece = byteLevelEncode(piece);
  return pieces;
}

std::vector<std::string> Qwen3Tokenizer::bpe(std::string_view piece) const {
  std::vector<std::string> symbols;
  forEachCharacter(piece, [&](std::string_view c) { symbols.emplace_back(c); });
  std::string key;
  tokenizer::mergeByRank(
      symbols,
      [&](const std::string& left,
          const std::string& right) -> std::optional<tokenizer::BpeMerge<std::string>> {
        key.assign(left).append(" ").append(right);
        const auto it = bpeMergeRanks_.find(key);
        if (it == bpeMergeRanks_.end()) return std::nullopt;
        return tokenizer::BpeMerge<std::string>{it->second, left + right};
      });
  return symbols;
}

std::vector<int64_t> Qwen3Tokenizer::encode(std::string_view text) const {
  std::vector<int64_t> ids;
  auto emit = [&](const std::string& symbol) {
    if (auto it = tokenToId_.find(symbol); it != tokenToId_.end()) ids.push_back(it->second);
  };
  if (bpeMerges_.empty()) {
    forEachCharacter(text, [&](std::string_view c) { emit(std::string(c)); });
    return ids;
  }
  for (const std::string& piece : preSplit(text))
    for (const std::string& symbol : bpe(piece)) emit(symbol);
  return ids;
}

std::string Qwen3Tokenizer::decode(const std::vector<int64_t>& ids) const {
  std::string bytes;
  for (int64_t id : ids) {
    const auto it = idToToken_.find(id);
    if (it == idToToken_.end()) continue;
    const std::string& t = it->second;
    if (startsWith(t, "<|") && endsWith(t, "|>")) continue;
    if (startsWith(t, "<") && endsWith(t, ">") && t.find('|') == std::string::npos) {
      bytes += t;
      continue;
    }
    appendByteLevelDecoded(t, bytes);
  }
  return trimSpacesAndTabs(tokenizer::utf8Lossy(bytes));
}

std::optional<int64_t> Qwen3Tokenizer::tokenId(std::string_view tokenText) const {
  const auto it = tokenToId_.find(std::string(tokenText));
  if (it == tokenToId_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Qwen3Tokenizer::token(int64_t id) const {
  const auto it = idToToken_.find(id);
  if (it == idToToken_.end()) return std::nullopt;
  return it->second;
}

void Qwen3Tokenizer::probeSpecialTokens() const {
  static constexpr const char* kProbes[] = {"<|im_start|>",
                                            "<|im_end|>",
                                            "<|audio_start|>",
                                            "<|audio_end|>",
                                            "<|audio_pad|>",
                                            "<asr_text>",
                                            "<|endoftext|>",
                                            "system",
                                            "user",
                                            "assistant",
                                            "language",
                                            "English",
                                            "Ġsystem",
                                            "Ġuser",
                                            "Ġassistant",
                                            "Ġlanguage",
                                            "ĠEnglish",
                                            "\n",
                                            "Ċ"};
  for (const char* probe : kProbes) (void)tokenId(probe);
}

}  // namespace orvallo
