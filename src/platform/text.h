// Unicode text helpers on ICU. Every function takes and returns UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace orvallo::text {

// UTF-8 <-> ICU. Invalid UTF-8 becomes U+FFFD per maximal bad subsequence.
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& s);

bool isValidUtf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD; valid input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view utf8);
// The user-perceived characters of the text, each exactly as it occurs.
std::vector<std::string> characters(std::string_view utf8);

std::string nfc(std::string_view utf8);
// True when the texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Locale-independent full lower-casing.
std::string lowercased(std::string_view utf8);

// Trims characters with the White_Space property (spaces, tabs, line breaks) at both ends.
std::string trimmed(std::string_view utf8);

// A regular-expression pattern that matches the text literally: every ASCII symbol is
// escaped (ICU reads a backslash before any ASCII character that is not a letter or digit
// as that character); letters, digits, white space and non-ASCII text are literal already.
icu::UnicodeString regexLiteral(const icu::UnicodeString& literal);
std::string regexLiteral(std::string_view literal);

// Unicode scalar values of a UTF-8 text (invalid sequences read as U+FFFD).
std::u32string scalars(std::string_view utf8);
std::string fromScalars(std::u32string_view s);

}  // namespace orvallo::text
