// A small client for the model hub: a repository's file listing at a revision, and the
// metadata (commit, entity tag, size) of one file address.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "packages/transfer_timeouts.h"

namespace orvallo {

// The application's hub; tests and mirrors pass their own base (always ending in "/").
inline constexpr const char* kDefaultHubBase = "https://huggingface.co/";

// The environment variable the model hub's own tools read for a mirror's address.
inline constexpr const char* kHubEndpointVariable = "HF_ENDPOINT";

// A hub address as the downloads use it: ending in "/".
std::string hubBaseWithSlash(std::string base);

// The hub to download from when no address is given: the mirror named by HF_ENDPOINT when it
// is set and not empty, else kDefaultHubBase; ending in "/".
std::string configuredHubBase();

// A failure of the hub client itself. Connection failures of a metadata request are thrown
// as the UrlError itself instead.
class HubClientError : public std::runtime_error {
 public:
  enum class Kind {
    httpStatus,             // a failing status other than 401, 403 and 404 (status())
    download,               // the listing request could not be completed (connection)
    authorizationRequired,  // 401 or 403
    notFound,               // 404: the file or repository does not exist
    invalidResponse,        // a listing that is not the expected JSON
  };

  // `urlCode`: for `download`, the URL error code of the failed request (UrlError::Code).
  HubClientError(Kind kind, int status, const std::string& message, int urlCode = 0);
  Kind kind() const { return kind_; }
  int status() const { return status_; }
  int urlCode() const { return urlCode_; }

 private:
  Kind kind_;
  int status_;
  int urlCode_;
};

struct HubFileMetadata {
  std::optional<std::string> commit;  // "X-Repo-Commit"
  std::optional<std::string> etag;    // "X-Linked-Etag", else "ETag"; without "W/" and quotes
  std::optional<int64_t> size;        // "X-Linked-Size", else "Content-Length"
};

class ModelHubClient {
 public:
  explicit ModelHubClient(std::string hubBase = kDefaultHubBase, TransferTimeouts timeouts = {});

  const std::string& hubBase() const { return hubBase_; }

  // The names of the repository's files at the revision that match at least one
  // shell-style pattern ("*" also matches "/"), sorted, without repeats.
  std::vector<std::string> listFiles(const std::string& repository,
                                     const std::vector<std::string>& patterns,
                                     const std::string& revision, std::stop_token token = {});

  // A HEAD request on a file address (redirects are not followed: a redirect's own
  // headers carry the metadata of large files).
  HubFileMetadata fileMetadata(const std::string& url, std::stop_token token = {});

  // Whether any request of this client got an HTTP answer, whatever its status.
  bool hasAnswered() const { return answered_; }

 private:
  std::string hubBase_;
  TransferTimeouts timeouts_;
  bool answered_ = false;
};

// Percent-encodes a repository path for a URL; "/" and unreserved characters stay.
std::string encodeUrlPath(std::string_view path);

}  // namespace orvallo
