/*
 * Tests DownloadRetry::delay and DownloadProgress. delay maps a failure, its zero-based attempt
 * number and optionally whether the hub has already answered to a wait in seconds, or to nullopt
 * for giving up. Cases are table-driven, and each error is held as a factory that yields a fresh
 * exception_ptr per call. Retryable network and server failures wait 3, 6, 12, 24, 45 and then 60
 * seconds and are final at attempt 6. Integrity, range and size failures get two retries. The
 * progress test checks that speed and completed fraction are clamped into range.
 */
#include "packages/download_retry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <system_error>

#include "packages/download_progress.h"
#include "packages/model_download_error.h"
#include "packages/model_hub_client.h"
#include "packages/url_error.h"
#include "platform/errors.h"

namespace orvallo {
namespace {

using Make = std::function<std::exception_ptr()>;

template <typename E>
Make error(E e) {
  // The error is copied into the lambda, so each call wraps a new copy.
  return [e] { return std::make_exception_ptr(e); };
}

TEST(DownloadRetry, FollowsThePolicyTable) {
  const auto http = [](int s) { return error(ModelDownloadError::http(s)); };
  const auto url = [](int code) { return error(UrlError(code, "")); };
  struct Case {
    const char* what;
    Make make;
    int attempt;
    // nullopt means delay reports the failure as final.
    std::optional<int> delay;
  } cases[] = {
      {"503 first failure", http(503), 0, 3},
      {"503 attempt 1", http(503), 1, 6},
      {"503 attempt 2", http(503), 2, 12},
      {"503 attempt 3", http(503), 3, 24},
      {"503 attempt 4", http(503), 4, 45},
      {"503 attempt 5", http(503), 5, 60},
      {"503 attempt 6", http(503), 6, std::nullopt},
      {"408", http(408), 0, 3},
      {"429", http(429), 2, 12},
      {"500", http(500), 0, 3},
      {"499", http(499), 0, std::nullopt},
      {"404", http(404), 0, std::nullopt},
      {"416", http(416), 1, std::nullopt},
      {"401", http(401), 0, std::nullopt},
      {"206 without range", http(206), 0, std::nullopt},
      {"integrity 0", error(ModelDownloadError::integrity()), 0, 3},
      {"integrity 1", error(ModelDownloadError::integrity()), 1, 6},
      {"integrity 2", error(ModelDownloadError::integrity()), 2, std::nullopt},
      {"invalidRange 1", error(ModelDownloadError::invalidRange()), 1, 6},
      {"invalidRange 2", error(ModelDownloadError::invalidRange()), 2, std::nullopt},
      {"invalidSize 0", error(ModelDownloadError::invalidSize()), 0, 3},
      {"invalidSize 2", error(ModelDownloadError::invalidSize()), 2, std::nullopt},
      {"invalidMetadata", error(ModelDownloadError::invalidMetadata()), 0, std::nullopt},
      {"background", error(ModelDownloadError::backgroundTransferFailed()), 0, std::nullopt},
      {"cancelled", error(Cancelled()), 0, std::nullopt},
      {"timed out at 3", url(UrlError::timedOut), 3, 24},
      {"connection lost", url(UrlError::networkConnectionLost), 0, 3},
      {"offline", url(UrlError::notConnectedToInternet), 5, 60},
      {"cannot connect", url(UrlError::cannotConnectToHost), 1, 6},
      // A name that does not exist, or nothing listening on this computer, stays so.
      {"cannot find host", url(UrlError::cannotFindHost), 0, std::nullopt},
      {"refused by this computer", url(UrlError::localConnectionRefused), 0, std::nullopt},
      {"dns lookup", url(UrlError::dnsLookupFailed), 0, 3},
      {"timed out at 6", url(UrlError::timedOut), 6, std::nullopt},
      {"bad server response", url(UrlError::badServerResponse), 0, std::nullopt},
      {"url cancelled", url(UrlError::cancelled), 0, std::nullopt},
      {"file error", error(FileError(std::make_error_code(std::errc::io_error), "/x", "w")), 0,
       std::nullopt},
      {"other", error(std::runtime_error("x")), 0, std::nullopt},
  };
  // These two-argument calls act as if the hub has not answered, as the cannotFindHost row giving
  // nullopt shows.
  for (const auto& c : cases)
    EXPECT_EQ(DownloadRetry::delay(c.make(), c.attempt), c.delay) << c.what;
}

// A name that does not resolve at a download's first request is a wrong address; once the hub
// has answered, it is the resolver away for a moment (after sleep, on a change of network) and
// is waited for like a lost connection. A listing that breaks off is a lost connection
// whatever broke it, unless the address itself is wrong.
TEST(DownloadRetry, ANameLookupFailureIsFinalOnlyBeforeTheHubAnswered) {
  const auto url = [](int code) { return error(UrlError(code, "")); };
  // A listing failure is a download-kind HubClientError with status 0 that carries the underlying
  // UrlError code and message.
  const auto listing = [](int code, const char* what) {
    return error(HubClientError(HubClientError::Kind::download, 0, what, code));
  };
  // Builds a hub reply error of the given kind and HTTP status.
  const auto hub = [](HubClientError::Kind kind, int status) {
    return error(HubClientError(kind, status, "hub"));
  };
  struct Case {
    const char* what;
    Make make;
    int attempt;
    bool hubAnswered;
    std::optional<int> delay;
  } cases[] = {
      {"name, first request", url(UrlError::cannotFindHost), 0, false, std::nullopt},
      {"name, after bytes arrived", url(UrlError::cannotFindHost), 0, true, 3},
      {"name, after bytes arrived, attempt 3", url(UrlError::cannotFindHost), 3, true, 24},
      {"name, after bytes arrived, attempt 6", url(UrlError::cannotFindHost), 6, true,
       std::nullopt},
      {"refused by this computer after bytes", url(UrlError::localConnectionRefused), 0, true,
       std::nullopt},
      {"offline before any answer", url(UrlError::notConnectedToInternet), 0, false, 3},
      {"lost connection after bytes", url(UrlError::networkConnectionLost), 1, true, 6},
      {"listing: name, first request",
       listing(UrlError::cannotFindHost, "Could not resolve host: hub.example"), 0, false,
       std::nullopt},
      {"listing: name, after the hub answered",
       listing(UrlError::cannotFindHost, "Could not resolve host: hub.example"), 0, true, 3},
      {"listing: TLS handshake reset",
       listing(UrlError::secureConnectionFailed, "OpenSSL SSL_connect: Connection reset by peer"),
       0, false, 3},
      {"listing: TLS reset after the handshake",
       listing(UrlError::networkConnectionLost, "OpenSSL SSL_read: Connection reset by peer"), 2,
       false, 12},
      {"listing: certificate", listing(UrlError::serverCertificateUntrusted, "cert"), 0, false, 3},
      {"listing: unknown", listing(UrlError::unknown, "?"), 0, false, 3},
      {"listing: refused by this computer", listing(UrlError::localConnectionRefused, "refused"), 0,
       true, std::nullopt},
      {"listing: bad address", listing(UrlError::badURL, "bad"), 0, false, std::nullopt},
      {"listing: not HTTP", listing(UrlError::unsupportedURL, "ftp"), 0, false, std::nullopt},
      {"listing: 503", hub(HubClientError::Kind::httpStatus, 503), 1, false, 6},
      {"listing: 400", hub(HubClientError::Kind::httpStatus, 400), 0, false, std::nullopt},
      {"listing: 404", hub(HubClientError::Kind::notFound, 404), 0, true, std::nullopt},
      {"listing: 401", hub(HubClientError::Kind::authorizationRequired, 401), 0, true,
       std::nullopt},
      {"listing: unusable", hub(HubClientError::Kind::invalidResponse, 0), 0, true, std::nullopt},
      {"listing: timed out at 6", listing(UrlError::timedOut, "slow"), 6, true, std::nullopt},
  };
  // Here hubAnswered is passed explicitly. For cannotFindHost it turns nullopt into the normal 3,
  // 6, 12, ... series, still final at attempt 6.
  for (const auto& c : cases)
    EXPECT_EQ(DownloadRetry::delay(c.make(), c.attempt, c.hubAnswered), c.delay) << c.what;
}

TEST(DownloadRetry, ANonStandardExceptionIsFinal) {
  // A thrown value not derived from std::exception, and a null exception_ptr, are both final.
  EXPECT_EQ(DownloadRetry::delay(std::make_exception_ptr(42), 0), std::nullopt);
  EXPECT_EQ(DownloadRetry::delay(std::exception_ptr{}, 0), std::nullopt);
}

TEST(DownloadProgress, ClampsSpeedAndFraction) {
  // Negative or NaN speeds are stored as 0, while a positive speed such as 7.5 is kept as given.
  EXPECT_EQ(DownloadProgress(1, 2, -5, std::nullopt, false, false).bytesPerSecond, 0);
  EXPECT_EQ(DownloadProgress(1, 2, std::nan(""), std::nullopt, false, false).bytesPerSecond, 0);
  EXPECT_EQ(DownloadProgress(1, 2, 7.5, 3, true, true).bytesPerSecond, 7.5);
  struct Case {
    int64_t done, total;
    double fraction;
  } cases[] = {{5, 0, 0}, {5, -1, 0}, {30, 20, 1}, {-3, 20, 0}, {5, 20, 0.25}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DownloadProgress(c.done, c.total, 0, std::nullopt, false, false).fraction(),
                     c.fraction)
        << c.done << "/" << c.total;
  }
  // A default-constructed progress has no bytes, no retry countdown and neither flag set.
  const DownloadProgress zero;
  EXPECT_EQ(zero.completedBytes, 0);
  EXPECT_FALSE(zero.retryInSeconds.has_value());
  EXPECT_FALSE(zero.verifying);
  EXPECT_FALSE(zero.backgroundTransfer);
}

}  // namespace
}  // namespace orvallo
