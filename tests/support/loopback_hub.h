// A model hub on 127.0.0.1 for download tests: a real HTTP/1.1 server on an ephemeral port,
// started by the constructor and stopped by the destructor.
//
// It serves what the download road asks of the hub:
//   GET  api/models/<repo>/revision/<rev>   {"id", "sha", "siblings": [{"rfilename"}...]}
//   HEAD <repo>/resolve/<rev>/<file>        "X-Repo-Commit"; a git file answers 200 with
//                                           "ETag" = its Git blob id and "Content-Length";
//                                           an lfs file answers 302 with "X-Linked-Etag" =
//                                           SHA-256 and "X-Linked-Size"
//   GET  <repo>/resolve/<rev>/<file>        the bytes ("Range: bytes=N-" answered with 206);
//                                           an lfs file redirects to lfs/<sha256>/<file>
// <rev> is "main" or a commit id. Every change of a repository is a new commit that "main"
// moves to; older commits stay readable by their id.
//
// Faults are injected per request (HubFault) and every request is logged.
//
//   LoopbackHub hub;
//   hub.putFile("org/model", "config.json", "{}");
//   hub.addFault(HubFault::cutAfter(100).at("weights").times(3));
//   ... download from hub.baseUrl() ...
//   EXPECT_EQ(hub.requests("GET").size(), 2);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvallo::testing {

struct HubRequest {
  std::string method;  // "GET", "HEAD"
  std::string target;  // path and query as sent, e.g. "/org/model/resolve/main/config.json"
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of a header, matched without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// One injected fault, made by one of the factories and narrowed by the chained setters:
//   HubFault::status(503).on("HEAD").at("config.json").times(2)
// It applies to requests whose method is `method` (empty: any) and whose target contains
// `path` (empty: any), to the first `count` of them (-1: all; the default is 1). Faults that
// shape a body apply only to requests answered with file bytes (not redirects, listings or
// HEAD); the first applicable fault in the order added wins.
struct HubFault {
  enum class Kind {
    dropConnection,       // closes the connection without answering
    status,               // answers `status` with a short text body
    cutAfter,             // promises the whole body, sends `bytes` of it, closes
    stall,                // sends the headers and `bytes` of the body, then nothing
    trickle,              // sends the body `bytes` at a time, one piece every `interval`
    wrongContentRange,    // 206 with `contentRange` as its "Content-Range"
    missingContentRange,  // 206 without "Content-Range"
    ignoreRange,          // 200 with the whole body, whatever "Range" asks
    longerBody,           // `bytes` extra bytes after the file ("Content-Length" agrees)
    shorterBody,          // the file without its last `bytes` bytes ("Content-Length" agrees)
    headers,              // sets each of `headers` (nullopt removes it) on the answer
  };
  using HeaderChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

  static HubFault dropConnection() { return HubFault(Kind::dropConnection); }
  static HubFault status(int code);
  static HubFault cutAfter(int64_t bytes);
  static HubFault stall(int64_t afterBytes);
  static HubFault trickle(int64_t pieceBytes, std::chrono::milliseconds interval);
  static HubFault wrongContentRange(std::string value);
  static HubFault missingContentRange() { return HubFault(Kind::missingContentRange); }
  static HubFault ignoreRange() { return HubFault(Kind::ignoreRange); }
  static HubFault longerBody(int64_t extraBytes);
  static HubFault shorterBody(int64_t missingBytes);
  // Sets (or, with nullopt, removes) answer headers, e.g. {{"X-Repo-Commit", "zz"}}.
  static HubFault headers(HeaderChanges changes);

  HubFault& on(std::string requestMethod) {
    method = std::move(requestMethod);
    return *this;
  }
  HubFault& at(std::string pathPart) {
    path = std::move(pathPart);
    return *this;
  }
  HubFault& times(int n) {
    count = n;
    return *this;
  }

  Kind kind;
  int64_t bytes = 0;
  int statusCode = 0;
  std::string contentRange;
  std::chrono::milliseconds interval{0};
  HeaderChanges headerChanges;
  std::string method;
  std::string path;
  int count = 1;

 private:
  explicit HubFault(Kind k) : kind(k) {}
};

class LoopbackHub {
 public:
  enum class Storage { git, lfs };

  LoopbackHub();
  ~LoopbackHub();
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string baseUrl() const;
  uint16_t port() const;

  // Puts (or replaces) a file on "main" of the repository as a new commit; returns its id.
  std::string putFile(const std::string& repo, const std::string& name, std::string content,
                      Storage storage = Storage::git);
  // Removes a file from "main" as a new commit; returns its id.
  std::string removeFile(const std::string& repo, const std::string& name);
  // The commit "main" points to now.
  std::string mainCommit(const std::string& repo) const;

  void addFault(HubFault fault);
  void clearFaults();

  // While refusing, nothing listens on the port: connections are refused outright.
  void setRefusing(bool refusing);

  // Called on the server's thread with each request before it is answered (the hub's
  // lock is not held, so the hook may change the hub, e.g. move "main").
  void setRequestHook(std::function<void(const HubRequest&)> hook);

  // Every request so far, in arrival order; optionally only those of one method.
  std::vector<HubRequest> requests(std::string_view method = {}) const;
  void clearRequests();

  // Digests in lower-case hexadecimal, as the hub publishes them.
  static std::string sha256Hex(std::string_view bytes);
  static std::string gitBlobId(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvallo::testing
