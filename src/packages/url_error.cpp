#include "packages/url_error.h"

namespace orvallo {

namespace {

// The words for a failure that came without a description of its own. The code itself
// means nothing to a user on Linux and stays in code().
std::string describe(int code) {
  switch (code) {
    case UrlError::cancelled:
      return "The request was cancelled.";
    case UrlError::badURL:
      return "The address is not valid.";
    case UrlError::timedOut:
      return "The server did not answer in time.";
    case UrlError::unsupportedURL:
      return "The address is not supported.";
    case UrlError::cannotFindHost:
    case UrlError::dnsLookupFailed:
      return "The server's name could not be found.";
    case UrlError::cannotConnectToHost:
      return "Could not connect to the server.";
    case UrlError::networkConnectionLost:
      return "The network connection was lost.";
    case UrlError::httpTooManyRedirects:
      return "The server redirected too many times.";
    case UrlError::notConnectedToInternet:
      return "There is no network connection.";
    case UrlError::badServerResponse:
      return "The server's answer could not be used.";
    case UrlError::cannotDecodeContentData:
      return "The server's answer could not be decoded.";
    case UrlError::secureConnectionFailed:
      return "A secure connection to the server could not be made.";
    case UrlError::serverCertificateUntrusted:
      return "The server's certificate is not trusted.";
    default:
      return "The network request failed.";
  }
}

}  // namespace

UrlError::UrlError(int code, const std::string& detail)
    : std::runtime_error(detail.empty() ? describe(code) : detail), code_(code) {}

}  // namespace orvallo
