// The byte-level alphabet of GPT-2 style BPE: every byte of UTF-8 text is written as one
// character of a 256-character alphabet, so that token texts are printable strings.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvallo::tokenizer {

// The alphabet, built once per process and read-only afterwards.
struct ByteLevelAlphabet {
  std::array<char32_t, 256> character{};  // byte -> code point
  std::array<std::string, 256> utf8{};    // byte -> the character's UTF-8 form
  // code point -> byte; -1 for code points outside the alphabet (all are below U+0144).
  std::array<int16_t, 0x144> byteOf{};

  int byteFor(char32_t c) const { return c < byteOf.size() ? byteOf[c] : -1; }
};

const ByteLevelAlphabet& byteLevelAlphabet();

// Each byte of `bytes` replaced by its alphabet character.
std::string byteLevelEncode(std::string_view bytes);

// Appends the bytes a byte-level token stands for, character by character; a character
// outside the alphabet contributes its own UTF-8 bytes. Returns false when such a
// character was met.
bool appendByteLevelDecoded(std::string_view token, std::string& bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);

// The whole of a tokenizer file; throws FileError (a missing file as "no such file").
std::string readTokenizerFile(const std::filesystem::path& path);

// One merge of a merge list: the left and right symbols (views into the list's text) and
// the line it stands on.
struct MergeLine {
  std::string_view left;
  std::string_view right;
  int64_t line = 0;
};

// Reads a merge list: lines split at every line-break character (a CR LF pair leaves an
// empty line between), numbered from 0; empty lines and the "#version" header are
// skipped, as is every line that single spaces do not split into exactly two parts.
std::vector<MergeLine> parseMergeLines(std::string_view text);

}  // namespace orvallo::tokenizer
