#include "packages/curl_support.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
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

int urlErrorCode(CURLcode result, long osErrno, const FailureSetting& setting) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlError::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      // Offline, no name resolves: that is the network, not the name.
      return setting.networkUp ? UrlError::cannotFindHost : UrlError::notConnectedToInternet;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlError::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
      // An unreachable network means the machine is offline, not that the host is down.
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return UrlError::notConnectedToInternet;
      if (osErrno == ECONNREFUSED && setting.loopbackHost) return UrlError::localConnectionRefused;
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

UrlError urlError(CURLcode result, long osErrno, const char* errorBuffer,
                  const FailureSetting& setting) {
  std::string detail = errorBuffer != nullptr && errorBuffer[0] != '\0'
                           ? std::string(errorBuffer)
                           : std::string(curl_easy_strerror(result));
  return UrlError(urlErrorCode(result, osErrno, setting), detail);
}

UrlError urlError(CURL* easy, CURLcode result, const char* errorBuffer) {
  long osErrno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  FailureSetting setting;
  if (result == CURLE_COULDNT_CONNECT) {
    const char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    setting.loopbackHost = url != nullptr && isLoopbackUrl(url);
  } else if (result == CURLE_COULDNT_RESOLVE_HOST) {
    setting.networkUp = hasNetwork();
  }
  return urlError(result, osErrno, errorBuffer, setting);
}

bool isLoopbackUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
  std::string host(part);
  curl_free(part);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool hasNetwork() {
  ifaddrs* list = nullptr;
  // Unknown: a failure of its own is not taken for "offline".
  if (::getifaddrs(&list) != 0) return true;
  bool up = false;
  for (const ifaddrs* i = list; i != nullptr && !up; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_RUNNING) == 0) continue;
    const int family = i->ifa_addr->sa_family;
    if (family == AF_INET) up = true;
    // A link-local address alone comes without any network behind it.
    if (family == AF_INET6)
      up = !IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
  }
  ::freeifaddrs(list);
  return up;
}

}  // namespace orvallo::curl
