// Failures particular to model downloads. None carries text for the user: whoever reports
// a failed download uses its own wording.
#pragma once

#include <stdexcept>

namespace orvallo {

class ModelDownloadError : public std::runtime_error {
 public:
  enum class Kind {
    http,                      // an unusable HTTP status (carried in status())
    invalidRange,              // a 206 answer that is not exactly the requested remainder
    invalidSize,               // a body that runs past the expected size or ends short of it
    invalidMetadata,           // an unusable listing or metadata answer
    integrity,                 // a downloaded file fails its size-and-digest check
    backgroundTransferFailed,  // the background transfer downloader gave up on a transfer
  };

  static ModelDownloadError http(int status) { return {Kind::http, status}; }
  static ModelDownloadError invalidRange() { return {Kind::invalidRange, 0}; }
  static ModelDownloadError invalidSize() { return {Kind::invalidSize, 0}; }
  static ModelDownloadError invalidMetadata() { return {Kind::invalidMetadata, 0}; }
  static ModelDownloadError integrity() { return {Kind::integrity, 0}; }
  static ModelDownloadError backgroundTransferFailed() {
    return {Kind::backgroundTransferFailed, 0};
  }

  Kind kind() const { return kind_; }
  // The HTTP status of an http failure; 0 for the other kinds.
  int status() const { return status_; }

  friend bool operator==(const ModelDownloadError& a, const ModelDownloadError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  ModelDownloadError(Kind kind, int status);
  Kind kind_;
  int status_;
};

}  // namespace orvallo
