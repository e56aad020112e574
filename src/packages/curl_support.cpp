#include "packages/curl_support.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace orvallo::curl {

void ensureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Easy makeEasy() {
  ensureInitialised();
  Easy easy(curl_easy_init());
  if (!easy) throw std::runtime_error("libcurl could not create a transfer");
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  // Model files come only over HTTP(S); a redirect must not lead anywhere else.
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Orvallo/0.1");
  return easy;
}

void applyTimeouts(CURL* easy, const TransferTimeouts& timeouts) {
  const long idle = static_cast<long>(timeouts.idle.count());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeouts.resource.count()));
}

void appendHeader(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

Slist fileRequestHeaders(int64_t from) {
  Slist headers;
  appendHeader(headers, "Accept-Encoding: identity");
  if (from > 0) appendHeader(headers, "Range: bytes=" + std::to_string(from) + "-");
  return headers;
}

void setReceiver(CURL* easy, const Receiver& receiver) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiver.onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, receiver.data);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiver.onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, receiver.data);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, receiver.errorBuffer);
}

void setUpGet(CURL* easy, const std::string& url, const TransferTimeouts& timeouts,
              const Slist& headers, const Receiver& receiver) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  applyTimeouts(easy, timeouts);
  setReceiver(easy, receiver);
}

PerformResult perform(CURL* easy, std::stop_token token) {
  PerformResult out;
  if (token.stop_requested()) {
    out.cancelled = true;
    return out;
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw std::runtime_error("libcurl could not start a transfer");
  curl_multi_add_handle(multi, easy);
  {
    // Declared after the multi handle and destroyed before it is cleaned up: the callback
    // never wakes a handle that is gone.
    std::stop_callback wake(token, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (token.stop_requested()) {
        out.cancelled = true;
        break;
      }
      if (mc != CURLM_OK) {
        out.result = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        int pending = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
          if (msg->msg == CURLMSG_DONE) out.result = msg->data.result;
        }
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return out;
}

int urlErrorCode(CURLcode result, long osErrno) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlError::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return UrlError::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlError::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
      // An unreachable network means the machine is offline, not that the host is down.
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return UrlError::notConnectedToInternet;
      return UrlError::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return UrlError::networkConnectionLost;
    case CURLE_URL_MALFORMAT:
      return UrlError::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UrlError::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlError::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
      return UrlError::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return UrlError::cannotDecodeContentData;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return UrlError::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return UrlError::serverCertificateUntrusted;
    case CURLE_ABORTED_BY_CALLBACK:
      return UrlError::cancelled;
    default:
      return UrlError::unknown;
  }
}

UrlError urlError(CURLcode result, long osErrno, const char* errorBuffer) {
  std::string detail = errorBuffer != nullptr && errorBuffer[0] != '\0'
                           ? std::string(errorBuffer)
                           : std::string(curl_easy_strerror(result));
  return UrlError(urlErrorCode(result, osErrno), detail);
}

}  // namespace orvallo::curl
