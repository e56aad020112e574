#include "packages/model_download_error.h"

#include <string>

namespace orvallo {

namespace {

std::string describe(ModelDownloadError::Kind kind, int status) {
  using Kind = ModelDownloadError::Kind;
  switch (kind) {
    case Kind::http:
      return "The model hub answered with HTTP status " + std::to_string(status) + ".";
    case Kind::invalidRange:
      return "The model hub answered with a range that does not continue the partial file.";
    case Kind::invalidSize:
      return "The downloaded file does not have the expected size.";
    case Kind::invalidMetadata:
      return "The model hub's file information is unusable.";
    case Kind::integrity:
      return "The downloaded file does not match its digest.";
    case Kind::backgroundTransferFailed:
      return "The background transfer failed.";
  }
  return "The model download failed.";
}

}  // namespace

ModelDownloadError::ModelDownloadError(Kind kind, int status)
    : std::runtime_error(describe(kind, status)), kind_(kind), status_(status) {}

}  // namespace orvallo
