// The small layer over libcurl shared by the hub client and the file transfers.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "packages/transfer_timeouts.h"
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

// The request time-out is an idle time-out (fewer than one byte per second for that long,
// connecting included); only the resource time-out limits the whole request.
void applyTimeouts(CURL* easy, const TransferTimeouts& timeouts);

// Appends one header line to a list.
void appendHeader(Slist& list, const std::string& line);

// The header lines of a file download: "Accept-Encoding: identity" (the bytes as stored) and,
// when `from` is positive, the range from that byte on.
Slist fileRequestHeaders(int64_t from);

// Where a reply goes as it arrives: each header line and each piece of the body are handed
// to the callbacks with `data`; libcurl's description of a failure goes to `errorBuffer`
// (CURL_ERROR_SIZE bytes).
struct Receiver {
  curl_write_callback onHeader = nullptr;
  curl_write_callback onBody = nullptr;
  void* data = nullptr;
  char* errorBuffer = nullptr;
};
void setReceiver(CURL* easy, const Receiver& receiver);

// A GET of `url` that follows up to 10 redirects, with the time-outs, the extra header lines
// (`headers` may be empty; it must outlive the transfer) and the receiver.
void setUpGet(CURL* easy, const std::string& url, const TransferTimeouts& timeouts,
              const Slist& headers, const Receiver& receiver);

struct PerformResult {
  CURLcode result = CURLE_OK;
  bool cancelled = false;  // the token asked to stop; the transfer was ended at once
};

// Runs one transfer on the calling thread. A stop request ends it at once, even while the
// connection is idle.
PerformResult perform(CURL* easy, std::stop_token token);

// What a failed connection means beyond libcurl's result: where it was headed, and whether
// this computer is on a network at all.
struct FailureSetting {
  bool loopbackHost = false;  // the address names this computer
  bool networkUp = true;      // an interface other than loopback is up and has an address
};

// The URL error code for a failed transfer: the libcurl result and, where libcurl has
// one, the system errno of the failing socket call (CURLINFO_OS_ERRNO). A name that does not
// resolve while the computer is on a network is not found (cannotFindHost); without a
// network it is the network (notConnectedToInternet). A connection refused by this computer
// is localConnectionRefused.
int urlErrorCode(CURLcode result, long osErrno, const FailureSetting& setting = {});

// The URL error for a failed transfer, with libcurl's own description.
UrlError urlError(CURLcode result, long osErrno, const char* errorBuffer,
                  const FailureSetting& setting = {});
// The same for the transfer on `easy`: the errno, the address it was headed for (after
// redirects) and the state of this computer's network are read at the moment of failure.
UrlError urlError(CURL* easy, CURLcode result, const char* errorBuffer);

// The URL's host names this computer: "localhost" or a name under it, 127.0.0.0/8 or ::1.
bool isLoopbackUrl(const std::string& url);
// Some interface other than loopback is up, running and has an address.
bool hasNetwork();

}  // namespace orvallo::curl
