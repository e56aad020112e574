#include "packages/model_hub_client.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "packages/curl_support.h"
#include "packages/http_fields.h"
#include "platform/errors.h"
#include "platform/json.h"

namespace orvallo {

namespace {

constexpr size_t kMaxListingBytes = 64u << 20;

struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool tooLarge = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const http::HeaderLine line = http::readHeaderLine(std::string_view(data, size * count));
  if (line.kind == http::HeaderLine::Kind::status) {
    reply->headers.clear();  // a later answer (after a redirect) replaces an earlier one
  } else if (line.kind == http::HeaderLine::Kind::field) {
    reply->headers[line.name] = line.value;
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->body.size() + size * count > kMaxListingBytes) {
    reply->tooLarge = true;
    return 0;
  }
  reply->body.append(data, size * count);
  return size * count;
}

// The receiver that collects a reply into `reply`.
curl::Receiver into(Reply& reply, char* errorBuffer) {
  return {&onHeader, &onBody, &reply, errorBuffer};
}

// Runs a request set up to receive into `reply`; throws Cancelled, or returns the curl
// result with the reply's status filled in. `answered` becomes true when an HTTP answer came.
CURLcode run(CURL* h, std::stop_token token, Reply& reply, bool& answered) {
  const curl::PerformResult outcome = curl::perform(h, token);
  if (outcome.cancelled) throw Cancelled();
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.status > 0) answered = true;
  return outcome.result;
}

void throwForStatus(long status, const std::string& what) {
  using Kind = HubClientError::Kind;
  const int code = static_cast<int>(status);
  if (status == 401 || status == 403)
    throw HubClientError(Kind::authorizationRequired, code,
                         "The model hub requires authorization for " + what + ".");
  if (status == 404)
    throw HubClientError(Kind::notFound, code, "The model hub does not have " + what + ".");
  throw HubClientError(Kind::httpStatus, code,
                       "The model hub answered " + std::to_string(status) + " for " + what + ".");
}

std::string normaliseEtag(std::string tag) {
  if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
  if (!tag.empty() && tag.front() == '"') tag.erase(0, 1);
  if (!tag.empty() && tag.back() == '"') tag.pop_back();
  return tag;
}

}  // namespace

std::string hubBaseWithSlash(std::string base) {
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string configuredHubBase() {
  const char* mirror = std::getenv(kHubEndpointVariable);
  return hubBaseWithSlash(mirror && *mirror ? mirror : kDefaultHubBase);
}

HubClientError::HubClientError(Kind kind, int status, const std::string& message, int urlCode)
    : std::runtime_error(message), kind_(kind), status_(status), urlCode_(urlCode) {}

std::string encodeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

ModelHubClient::ModelHubClient(std::string hubBase, TransferTimeouts timeouts)
    : hubBase_(std::move(hubBase)), timeouts_(timeouts) {}

std::vector<std::string> ModelHubClient::listFiles(const std::string& repository,
                                                   const std::vector<std::string>& patterns,
                                                   const std::string& revision,
                                                   std::stop_token token) {
  const std::string url =
      hubBase_ + "api/models/" + encodeUrlPath(repository) + "/revision/" + encodeUrlPath(revision);
  curl::Easy easy = curl::makeEasy();
  CURL* h = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Reply reply;
  curl::setUpGet(h, url, timeouts_, curl::Slist(), into(reply, errorBuffer));
  const CURLcode result = run(h, token, reply, answered_);
  const std::string what = "the files of " + repository;
  if (reply.tooLarge)
    throw HubClientError(HubClientError::Kind::invalidResponse, 0,
                         "The model hub's listing of " + repository + " is too large.");
  if (result != CURLE_OK) {
    const UrlError failure = curl::urlError(h, result, errorBuffer);
    throw HubClientError(HubClientError::Kind::download, 0, failure.what(), failure.code());
  }
  if (reply.status < 200 || reply.status > 299) throwForStatus(reply.status, what);

  std::vector<std::string> names;
  try {
    const Json listing = json::parse(reply.body);
    json::requireObject(listing, "listing");
    const Json& siblings = json::require(listing, "siblings");
    json::requireArray(siblings, "siblings");
    for (const Json& sibling : siblings) {
      const std::string name = json::requireString(sibling, "rfilename");
      const bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
        return ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
      });
      if (matches) names.push_back(name);
    }
  } catch (const JsonDecodeError& e) {
    throw HubClientError(HubClientError::Kind::invalidResponse, 0,
                         "The model hub's listing of " + repository + " is unusable: " + e.what());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

HubFileMetadata ModelHubClient::fileMetadata(const std::string& url, std::stop_token token) {
  curl::Easy easy = curl::makeEasy();
  CURL* h = easy.get();
  curl::Slist headers;
  curl::appendHeader(headers, "Accept-Encoding: identity");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::applyTimeouts(h, timeouts_);
  Reply reply;
  curl::setReceiver(h, into(reply, errorBuffer));
  const CURLcode result = run(h, token, reply, answered_);
  if (result != CURLE_OK) throw curl::urlError(h, result, errorBuffer);
  if (reply.status < 200 || reply.status > 399) throwForStatus(reply.status, url);

  auto header = [&reply](const char* name) -> std::optional<std::string> {
    auto it = reply.headers.find(name);
    if (it == reply.headers.end()) return std::nullopt;
    return it->second;
  };
  HubFileMetadata meta;
  meta.commit = header("x-repo-commit");
  if (auto tag = header("x-linked-etag")) {
    meta.etag = normaliseEtag(*tag);
  } else if (auto plain = header("etag")) {
    meta.etag = normaliseEtag(*plain);
  }
  if (auto linked = header("x-linked-size")) {
    meta.size = http::parseInteger(*linked);
  } else if (auto length = header("content-length")) {
    meta.size = http::parseInteger(*length);
  }
  return meta;
}

}  // namespace orvallo
