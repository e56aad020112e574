#include "packages/file_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string FileDigest::gitBlobId(std::string_view bytes) {
  FileDigest d(Algorithm::sha1);
  d.update("blob " + std::to_string(bytes.size()));
  d.update(std::string_view("\0", 1));
  d.update(bytes);
  return d.finishHex();
}

std::string FileDigest::sha256Hex(std::string_view bytes) {
  FileDigest d(Algorithm::sha256);
  d.update(bytes);
  return d.finishHex();
}

}  // namespace orvallo
