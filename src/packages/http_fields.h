// Reading the HTTP header fields the download road relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvallo::http {

// An optional "+" and one or more digits that fit a signed 64-bit integer.
std::optional<int64_t> parseDecimal(std::string_view text);
// The same with an optional "-" as well.
std::optional<int64_t> parseInteger(std::string_view text);

// A "Content-Range" value read the way resumes are checked: every "bytes " removed, split
// at "/" and then "-" with empty pieces dropped; exactly two decimal pieces each time.
// "bytes 100-199/200" gives {100, 199, 200}; "Bytes …" or two blanks give nothing.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// One line of an answer's head as libcurl hands it over.
struct HeaderLine {
  enum class Kind { status, field, end, other };
  Kind kind = Kind::other;
  int status = 0;     // for a status line ("HTTP/1.1 206 Partial Content")
  std::string name;   // lower case, for a field
  std::string value;  // without surrounding blanks, for a field
};
HeaderLine readHeaderLine(std::string_view line);

}  // namespace orvallo::http
