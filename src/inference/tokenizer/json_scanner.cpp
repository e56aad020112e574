/*
 * Reads JSON forward with one cursor, pos_, over borrowed text that must outlive the scanner and
 * any view it returns. Objects and arrays are walked with begin/next pairs, and the first_ stack
 * records for each open container whether a comma is still owed. Between those calls the caller
 * must consume exactly one value, with readString, readInteger or skipValue. Every failure throws
 * TokenizerError carrying the byte offset of the cursor.
 */
#include "inference/tokenizer/json_scanner.h"

#include <charconv>

#include "inference/tokenizer/tokenizer_error.h"

namespace orvallo::tokenizer {

namespace {

// Picks 1 to 4 bytes by the code point's range; for example U+00E9 gives 0xC0|0x03 and 0x80|0x29,
// that is C3 A9. readString swaps surrogates for U+FFFD first, so none reaches here from it.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void JsonScanner::fail(const std::string& what) const {
  throw TokenizerError::invalidFormat(what + " at byte " + std::to_string(pos_));
}

void JsonScanner::skipSpace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

// Fails at end of input instead of returning a sentinel, so the at* checks and next throw on
// truncated text.
char JsonScanner::peek() {
  skipSpace();
  if (pos_ >= text_.size()) fail("unexpected end of JSON");
  return text_[pos_];
}

void JsonScanner::expect(char c) {
  if (peek() != c) fail(std::string("expected '") + c + "'");
  ++pos_;
}

bool JsonScanner::atString() {
  return peek() == '"';
}
bool JsonScanner::atArray() {
  return peek() == '[';
}
bool JsonScanner::atObject() {
  return peek() == '{';
}

void JsonScanner::begin(char open) {
  expect(open);
  first_.push_back(true);
}

// A close bracket is accepted at once, so an empty container reads as zero members. A comma is
// required before every member but the first. Popping first_ on close keeps the stack in step with
// nesting.
bool JsonScanner::next(char close) {
  if (peek() == close) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) expect(',');
  first_.back() = false;
  return true;
}

void JsonScanner::beginObject() {
  begin('{');
}
bool JsonScanner::nextMemberKey() {
  return next('}');
}
void JsonScanner::beginArray() {
  begin('[');
}
bool JsonScanner::nextElement() {
  return next(']');
}

// The key is copied before scratch goes out of scope, because the view may point into scratch.
bool JsonScanner::nextMember(std::string& key) {
  if (!nextMemberKey()) return false;
  std::string scratch;
  const std::string_view k = readString(scratch);
  key.assign(k);
  expect(':');
  return true;
}

std::string_view JsonScanner::readString(std::string& scratch) {
  expect('"');
  const size_t start = pos_;
  // Fast path: no escapes.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') return text_.substr(start, pos_++ - start);
    if (c == '\\') break;
    if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
    ++pos_;
  }
  // Slow path: the escape-free prefix is copied first, so scratch ends up holding the whole
  // decoded string.
  scratch.assign(text_.substr(start, pos_ - start));
  while (true) {
    if (pos_ >= text_.size()) fail("unterminated string");
    const char c = text_[pos_++];
    if (c == '"') return scratch;
    if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
    if (c != '\\') {
      scratch.push_back(c);
      continue;
    }
    if (pos_ >= text_.size()) fail("unterminated string");
    const char e = text_[pos_++];
    // The two tables run in parallel: the index of the escape letter in kEscaped selects the
    // character in kMeant, so 'n' at index 5 gives '\n'.
    static constexpr std::string_view kEscaped = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const auto k = kEscaped.find(e); k != std::string_view::npos) {
      scratch.push_back(kMeant[k]);
      continue;
    }
    if (e != 'u') fail("bad escape");
    // Exactly four hex digits are required; if from_chars stops early, the check on r.ptr fails.
    auto hex4 = [&]() -> uint32_t {
      if (pos_ + 4 > text_.size()) fail("bad \\u escape");
      uint32_t v = 0;
      const auto r = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, v, 16);
      if (r.ptr != text_.data() + pos_ + 4) fail("bad \\u escape");
      pos_ += 4;
      return v;
    };
    uint32_t c1 = hex4();
    if (c1 >= 0xD800 && c1 < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
      const size_t save = pos_;
      pos_ += 2;
      const uint32_t c2 = hex4();
      if (c2 >= 0xDC00 && c2 < 0xE000) {
        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
      } else {
        pos_ = save;
      }
    }
    if (c1 >= 0xD800 && c1 < 0xE000) c1 = 0xFFFD;  // a lone surrogate
    appendUtf8(scratch, c1);
  }
}

int64_t JsonScanner::readInteger() {
  skipSpace();
  int64_t v = 0;
  // from_chars accepts a leading '-' but not '+'. The check that follows rejects a fraction or
  // exponent, so that 1.5 is not read as 1.
  const auto r = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), v);
  if (r.ec != std::errc()) fail("expected an integer");
  pos_ = static_cast<size_t>(r.ptr - text_.data());
  const char next = pos_ < text_.size() ? text_[pos_] : ' ';
  if (next == '.' || next == 'e' || next == 'E') fail("expected an integer");
  return v;
}

// Returns the raw text, escapes left undecoded; only strings are validated on the way.
std::string_view JsonScanner::skipValue() {
  const char c = peek();
  const size_t start = pos_;
  std::string scratch;
  if (c == '"') {
    readString(scratch);
  } else if (c == '{' || c == '[') {
    // Depth starts at 0 and the opening bracket raises it to 1. Strings are read whole, so
    // brackets inside them are not counted.
    int depth = 0;
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if (d == '"') {
        readString(scratch);
        continue;
      }
      ++pos_;
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return text_.substr(start, pos_ - start);
      }
    }
    fail("unterminated value");
  } else {
    // A scalar runs up to the next delimiter or white space, and its spelling is not checked.
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\n' || d == '\r' || d == '\t')
        break;
      ++pos_;
    }
    if (pos_ == start) fail("expected a value");
  }
  return text_.substr(start, pos_ - start);
}

// Only for the end of the whole document, after the top-level value has been read.
void JsonScanner::expectEnd() {
  skipSpace();
  if (pos_ != text_.size()) fail("unexpected text after JSON");
}

}  // namespace orvallo::tokenizer
