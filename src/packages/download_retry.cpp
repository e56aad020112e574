#include "packages/download_retry.h"

#include <array>

#include "packages/model_download_error.h"
#include "packages/model_hub_client.h"
#include "packages/url_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace {

constexpr std::array<int, 6> kDelays = {3, 6, 12, 24, 45, 60};

bool isRetriedUrlCode(int code, bool hubAnswered) {
  // A server that is not running on this computer stays so: only the network itself and a
  // distant host are waited for.
  switch (code) {
    case UrlError::timedOut:
    case UrlError::networkConnectionLost:
    case UrlError::notConnectedToInternet:
    case UrlError::cannotConnectToHost:
    case UrlError::dnsLookupFailed:
      return true;
    case UrlError::cannotFindHost:
      return hubAnswered;
    default:
      return false;
  }
}

// The listing's connection failures that are about the address, not the connection.
bool isWrongAddress(int code) {
  switch (code) {
    case UrlError::cannotFindHost:
    case UrlError::localConnectionRefused:
    case UrlError::badURL:
    case UrlError::unsupportedURL:
    case UrlError::cancelled:
      return true;
    default:
      return false;
  }
}

bool isRetried(const std::exception& error, int attempt, bool hubAnswered) {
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
  if (const auto* e = dynamic_cast<const UrlError*>(&error))
    return isRetriedUrlCode(e->code(), hubAnswered);
  if (const auto* e = dynamic_cast<const HubClientError*>(&error)) {
    switch (e->kind()) {
      case HubClientError::Kind::httpStatus:
        return isRetried(ModelDownloadError::http(e->status()), attempt, hubAnswered);
      case HubClientError::Kind::download:
        return isRetriedUrlCode(
            isWrongAddress(e->urlCode()) ? e->urlCode() : UrlError::networkConnectionLost,
            hubAnswered);
      default:
        return false;
    }
  }
  return false;
}

}  // namespace

std::optional<int> DownloadRetry::delay(const std::exception& error, int attempt,
                                        bool hubAnswered) {
  if (attempt < 0 || attempt >= static_cast<int>(kDelays.size())) return std::nullopt;
  if (!isRetried(error, attempt, hubAnswered)) return std::nullopt;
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

std::optional<int> DownloadRetry::delay(const std::exception_ptr& error, int attempt,
                                        bool hubAnswered) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return delay(e, attempt, hubAnswered);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvallo
