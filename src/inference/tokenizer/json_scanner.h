// A forward-only reader of JSON text for the large tokenizer files: the vocabulary and the
// merge list are read straight into the tokenizer's tables, without a document tree, and
// every other value can be handed over as its raw text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvallo::tokenizer {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // Members of an object: call beginObject, then nextMember until it returns false.
  void beginObject();
  bool nextMember(std::string& key);
  // The same in two steps, for callers that read the key themselves: nextMemberKey, then
  // readString for the key, then expectColon.
  bool nextMemberKey();
  void expectColon() { expect(':'); }
  // Elements of an array: call beginArray, then nextElement until it returns false.
  void beginArray();
  bool nextElement();

  // The next value is of this kind (after white space).
  bool atString();
  bool atArray();
  bool atObject();

  // A string value with its escapes decoded. The view points into the input when the
  // string holds no escape, else into `scratch`.
  std::string_view readString(std::string& scratch);
  int64_t readInteger();
  // Skips one value and returns its raw text.
  std::string_view skipValue();
  // Fails unless only white space is left.
  void expectEnd();

  [[noreturn]] void fail(const std::string& what) const;

 private:
  void skipSpace();
  char peek();
  void expect(char c);
  void begin(char open);
  bool next(char close);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<bool> first_;  // per open container: no member read yet
};

}  // namespace orvallo::tokenizer
