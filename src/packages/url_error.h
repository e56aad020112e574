// A failed network request, carrying the numeric URL error codes that the retry policy
// and callers switch on (the values of the common URL error domain).
#pragma once

#include <stdexcept>
#include <string>

namespace orvallo {

class UrlError : public std::runtime_error {
 public:
  enum Code : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotDecodeContentData = -1016,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
    // Our own: this computer refused the connection, so nothing listens at that address here.
    // Unlike a remote host that may be restarting, waiting does not bring a server up.
    localConnectionRefused = -20001,
  };

  // The message is `detail` (libcurl's description), else words for the code; the code is
  // never part of it.
  UrlError(int code, const std::string& detail);
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace orvallo
