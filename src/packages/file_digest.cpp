#include "packages/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {

struct FileDigest::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

FileDigest::FileDigest(Algorithm algorithm) : context_(std::make_unique<Context>()) {
  const EVP_MD* md = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, md, nullptr) != 1)
    throw std::runtime_error("OpenSSL could not start a digest");
}

FileDigest::~FileDigest() = default;

void FileDigest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("OpenSSL could not update a digest");
}

std::string FileDigest::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest, &length) != 1)
    throw std::runtime_error("OpenSSL could not finish a digest");
  return lowerHex(std::span<const unsigned char>(digest, length));
}

std::string FileDigest::gitBlobId(std::string_view bytes) {
  FileDigest d(Algorithm::sha1);
  d.update("blob " + std::to_string(bytes.size()));
  d.update(std::string_view("\0", 1));
  d.update(bytes);
  return d.finishHex();
}

bool fileMatchesEntityTag(const std::filesystem::path& file, std::string_view etag, int64_t size,
                          std::stop_token token) {
  std::error_code ec;
  const auto actual = std::filesystem::file_size(file, ec);
  if (ec || static_cast<int64_t>(actual) != size) return false;
  const size_t length = text::scalars(etag).size();
  if (length != 40 && length != 64) return false;

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError({errno, std::generic_category()}, file, "Could not open");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  FileDigest digest(length == 40 ? FileDigest::Algorithm::sha1 : FileDigest::Algorithm::sha256);
  if (length == 40) {
    digest.update("blob " + std::to_string(actual));
    digest.update(std::string_view("\0", 1));
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError({errno, std::generic_category()}, file, "Could not read");
    }
    if (n == 0) break;
    throwIfCancelled(token);
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return digest.finishHex() == etag;
}

}  // namespace orvallo
