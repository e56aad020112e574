// Digests of downloaded files, written as lower-case hexadecimal (the SHA-256 of bytes in
// memory is platform/digest.h's sha256Hex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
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

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Whether the file holds exactly `size` bytes whose digest is the entity tag: 40 hex digits
// name the Git blob id, 64 the SHA-256; any other tag never matches, nor does an upper-case
// one. A missing file, or one of another size, gives false without reading; a file of the
// right size that cannot be opened or read throws FileError. Reads 1 MiB at a time and
// checks the token before each piece (throws Cancelled).
bool fileMatchesEntityTag(const std::filesystem::path& file, std::string_view etag, int64_t size,
                          std::stop_token token = {});

}  // namespace orvallo
