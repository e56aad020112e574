// Digests of downloaded files, written as lower-case hexadecimal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvallo {

class FileDigest {
 public:
  enum class Algorithm { sha1, sha256 };

  explicit FileDigest(Algorithm algorithm);
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  void update(std::string_view bytes);
  // Lower-case hexadecimal, two digits per byte. Call once.
  std::string finishHex();

  // SHA-1 over the Git blob header ("blob " + size in decimal + NUL) and the bytes: the id
  // Git gives a file.
  static std::string gitBlobId(std::string_view bytes);
  static std::string sha256Hex(std::string_view bytes);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace orvallo
