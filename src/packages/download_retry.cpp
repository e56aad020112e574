#include "packages/download_retry.h"

#include <array>

#include "packages/model_download_error.h"
#include "packages/url_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace {

constexpr std::array<int, 6> kDelays = {3, 6, 12, 24, 45, 60};

bool isRetried(const std::exception& error, int attempt) {
  if (dynamic_cast<const Cancelled*>(&error) != nullptr) return false;
  if (const auto* e = dynamic_cast<const ModelDownloadError*>(&error)) {
    using Kind = ModelDownloadError::Kind;
    switch (e->kind()) {
      case Kind::http:
        return e->status() == 408 || e->status() == 429 || e->status() >= 500;
      case Kind::invalidRange:
      case Kind::invalidSize:
      case Kind::integrity:
        return attempt < 2;
      case Kind::invalidMetadata:
      case Kind::backgroundTransferFailed:
        return false;
    }
    return false;
  }
  if (const auto* e = dynamic_cast<const UrlError*>(&error)) {
    // A name that does not exist and a server that is not running on this computer stay so:
    // only the network itself and a distant host are waited for.
    switch (e->code()) {
      case UrlError::timedOut:
      case UrlError::networkConnectionLost:
      case UrlError::notConnectedToInternet:
      case UrlError::cannotConnectToHost:
      case UrlError::dnsLookupFailed:
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

std::optional<int> DownloadRetry::delay(const std::exception& error, int attempt) {
  if (attempt < 0 || attempt >= static_cast<int>(kDelays.size())) return std::nullopt;
  if (!isRetried(error, attempt)) return std::nullopt;
  return kDelays[static_cast<size_t>(attempt)];
}

void countDownRetry(int seconds, Clock& clock, const std::stop_token& token,
                    const std::function<void(int)>& report) {
  for (int k = seconds; k >= 1; --k) {
    throwIfCancelled(token);
    report(k);
    if (!clock.sleepFor(std::chrono::seconds(1), token)) throw Cancelled();
  }
}

std::optional<int> DownloadRetry::delay(const std::exception_ptr& error, int attempt) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return delay(e, attempt);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvallo
