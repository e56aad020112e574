// The small layer over libcurl shared by the hub client and the file transfers.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "packages/url_error.h"

namespace orvallo::curl {

// Initialises libcurl once per process (thread-safe).
void ensureInitialised();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A new easy handle limited to HTTP and HTTPS (redirects included), without signals.
Easy makeEasy();

// Appends one header line to a list.
void appendHeader(Slist& list, const std::string& line);

// The URL error code for a failed transfer: the libcurl result and, where libcurl has
// one, the system errno of the failing socket call (CURLINFO_OS_ERRNO).
int urlErrorCode(CURLcode result, long osErrno);

// The URL error for a failed transfer, with libcurl's own description.
UrlError urlError(CURLcode result, long osErrno, const char* errorBuffer);

}  // namespace orvallo::curl
