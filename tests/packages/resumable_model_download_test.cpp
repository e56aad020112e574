#include "packages/resumable_model_download.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <random>
#include <thread>
#include <variant>

#include "packages/curl_support.h"
#include "packages/model_download_error.h"
#include "packages/url_error.h"
#include "platform/errors.h"
#include "support/loopback_hub.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::HubFault;
using testing::LoopbackHub;
using testing::ManualClock;
using testing::TempDir;
using Kind = ModelDownloadError::Kind;

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

std::optional<Kind> kindOf(const std::function<void()>& f, int* status = nullptr) {
  try {
    f();
  } catch (const ModelDownloadError& e) {
    if (status) *status = e.status();
    return e.kind();
  }
  return std::nullopt;
}

TEST(ValidateResumeResponse, AcceptsOnlyTheExactRemainder) {
  struct Case {
    int status;
    std::optional<std::string> range;
    std::variant<bool, Kind> result;
    int httpStatus = 0;
  } cases[] = {
      {206, "bytes 100-199/200", true},
      {206, "bytes 100-150/200", true},  // the end need not be the last byte
      {206, "bytes +100-+199/+200", true},
      {200, std::nullopt, false},
      {200, "bytes 0-199/200", false},
      {206, "bytes 0-199/200", Kind::invalidRange},
      {206, "bytes 100-199/300", Kind::invalidRange},
      {206, "bytes 100-200/200", Kind::invalidRange},
      {206, "bytes 100-99/200", Kind::invalidRange},
      {206, "bytes 100/200", Kind::invalidRange},
      {206, "bytes */200", Kind::invalidRange},
      {206, "Bytes 100-199/200", Kind::invalidRange},
      {206, "bytes  100-199/200", Kind::invalidRange},
      {206, "bytes 100-199/200/200", Kind::invalidRange},
      {206, "bytes 100-199/99999999999999999999", Kind::invalidRange},
      {206, "", Kind::invalidRange},
      {206, std::nullopt, Kind::http, 206},
      {416, "bytes */200", Kind::http, 416},
      {503, std::nullopt, Kind::http, 503},
      {302, std::nullopt, Kind::http, 302},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.status) + " " + c.range.value_or("(none)");
    if (std::holds_alternative<bool>(c.result)) {
      EXPECT_EQ(validateResumeResponse(c.status, c.range, 100, 200), std::get<bool>(c.result))
          << label;
    } else {
      int status = 0;
      EXPECT_EQ(kindOf([&] { validateResumeResponse(c.status, c.range, 100, 200); }, &status),
                std::get<Kind>(c.result))
          << label;
      EXPECT_EQ(status, c.httpStatus) << label;
    }
  }
}

TEST(CurlErrors, MapOntoUrlErrorCodes) {
  const curl::FailureSetting offline{.networkUp = false};
  const curl::FailureSetting loopback{.loopbackHost = true};
  struct Case {
    CURLcode result;
    long osErrno;
    int code;
    curl::FailureSetting setting = {};
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, UrlError::timedOut},
      {CURLE_COULDNT_RESOLVE_HOST, 0, UrlError::cannotFindHost},
      {CURLE_COULDNT_RESOLVE_HOST, 0, UrlError::notConnectedToInternet, offline},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, UrlError::dnsLookupFailed},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, UrlError::cannotConnectToHost},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, UrlError::localConnectionRefused, loopback},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, UrlError::cannotConnectToHost, loopback},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, UrlError::notConnectedToInternet},
      {CURLE_RECV_ERROR, ECONNRESET, UrlError::networkConnectionLost},
      {CURLE_SEND_ERROR, EPIPE, UrlError::networkConnectionLost},
      {CURLE_PARTIAL_FILE, 0, UrlError::networkConnectionLost},
      {CURLE_GOT_NOTHING, 0, UrlError::networkConnectionLost},
      {CURLE_HTTP2_STREAM, 0, UrlError::networkConnectionLost},
      {CURLE_URL_MALFORMAT, 0, UrlError::badURL},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, UrlError::unsupportedURL},
      {CURLE_TOO_MANY_REDIRECTS, 0, UrlError::httpTooManyRedirects},
      {CURLE_WEIRD_SERVER_REPLY, 0, UrlError::badServerResponse},
      {CURLE_SSL_CONNECT_ERROR, 0, UrlError::secureConnectionFailed},
      {CURLE_PEER_FAILED_VERIFICATION, 0, UrlError::serverCertificateUntrusted},
      {CURLE_ABORTED_BY_CALLBACK, 0, UrlError::cancelled},
      {CURLE_OUT_OF_MEMORY, 0, UrlError::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curl::urlErrorCode(c.result, c.osErrno, c.setting), c.code)
        << curl_easy_strerror(c.result);
  }
}

TEST(CurlErrors, LoopbackAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9/x", true},
      {"http://127.45.6.7/", true},
      {"http://localhost:8080/", true},
      {"http://LocalHost/", true},
      {"http://hub.localhost/", true},
      {"http://[::1]:9/", true},
      {"http://128.0.0.1/", false},
      {"http://localhost.example/", false},
      {"https://huggingface.co/", false},
      {"http://[::2]/", false},
      {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(curl::isLoopbackUrl(url), loopback) << url;
}

TransferTimeouts idleOf1s() {
  TransferTimeouts t;
  t.idle = std::chrono::seconds(1);
  return t;
}

class ResumableDownload : public ::testing::Test {
 protected:
  static constexpr const char* kRepo = "org/model";
  const std::string content = randomBytes(20000);
  LoopbackHub hub;
  TempDir dir;
  ManualClock clock;
  std::filesystem::path partial = dir / "nested" / "weights.bin.partial";
  std::vector<std::pair<int64_t, double>> reports;

  void SetUp() override {
    hub.putFile(kRepo, "weights.bin", content);
    hub.putFile(kRepo, "large.bin", content, LoopbackHub::Storage::lfs);
  }

  std::string url(const std::string& name = "weights.bin") const {
    return hub.baseUrl() + kRepo + "/resolve/main/" + name;
  }

  void download(const std::string& name = "weights.bin", TransferTimeouts timeouts = {},
                std::stop_token token = {}) {
    ResumableModelDownload d(clock, timeouts);
    d.download(
        url(name), partial, static_cast<int64_t>(content.size()),
        [this](int64_t received, double speed) { reports.emplace_back(received, speed); }, token);
  }

  int64_t partialSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(partial, ec);
    return ec ? -1 : static_cast<int64_t>(size);
  }

  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : hub.requests("GET")) out.push_back(r.header("Range").value_or("-"));
    return out;
  }
};

TEST_F(ResumableDownload, FetchesAWholeFileWithIdentityEncoding) {
  download();
  EXPECT_EQ(testing::readFile(partial), content);
  const auto gets = hub.requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(gets[0].header("Range").has_value());
  // The clock never moves: one report at the start, one when the last byte arrives.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(int64_t{0}, 0.0));
  EXPECT_EQ(reports[1].first, static_cast<int64_t>(content.size()));
  EXPECT_DOUBLE_EQ(reports[1].second, content.size() / 0.001);
}

TEST_F(ResumableDownload, ResumesFromThePartialFile) {
  testing::writeFile(partial, content.substr(0, 100));
  download();
  EXPECT_EQ(testing::readFile(partial), content);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=100-"});
  EXPECT_EQ(reports.front(), std::make_pair(int64_t{100}, 0.0));
}

TEST_F(ResumableDownload, ResumesThroughARedirectToLargeFileStorage) {
  testing::writeFile(partial, content.substr(0, 5000));
  download("large.bin");
  EXPECT_EQ(testing::readFile(partial), content);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=5000-", "bytes=5000-"}));
  EXPECT_NE(hub.requests("GET")[1].target.find("/lfs/"), std::string::npos);
}

TEST_F(ResumableDownload, ACompletePartialFileMakesNoRequest) {
  testing::writeFile(partial, content);
  download();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, double>>{{20000, 0.0}}));
}

TEST_F(ResumableDownload, APartialFileLongerThanTheFileStartsOver) {
  testing::writeFile(partial, content + "tail");
  download();
  EXPECT_EQ(testing::readFile(partial), content);
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
}

TEST_F(ResumableDownload, AServerIgnoringRangeReplacesThePartialFile) {
  testing::writeFile(partial, std::string(100, 'z'));
  hub.addFault(HubFault::ignoreRange());
  download();
  EXPECT_EQ(testing::readFile(partial), content);
}

TEST_F(ResumableDownload, UnusableAnswersFailAndKeepThePartialBytes) {
  struct Case {
    const char* what;
    HubFault fault;
    Kind kind;
    int status = 0;
  } cases[] = {
      {"wrong range", HubFault::wrongContentRange("bytes 0-99/20000"), Kind::invalidRange},
      {"missing range", HubFault::missingContentRange(), Kind::http, 206},
      {"not found", HubFault::status(404), Kind::http, 404},
      {"unavailable", HubFault::status(503), Kind::http, 503},
      {"unsatisfiable", HubFault::status(416), Kind::http, 416},
  };
  for (const auto& c : cases) {
    hub.clearFaults();
    hub.addFault(c.fault);
    testing::writeFile(partial, content.substr(0, 100));
    int status = 0;
    EXPECT_EQ(kindOf([&] { download(); }, &status), c.kind) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(testing::readFile(partial), content.substr(0, 100)) << c.what;
  }
}

TEST_F(ResumableDownload, ABodyLongerThanTheFileIsCutAtItsSize) {
  hub.addFault(HubFault::longerBody(1));
  EXPECT_EQ(kindOf([&] { download(); }), Kind::invalidSize);
  EXPECT_LE(partialSize(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(testing::readFile(partial), content.substr(0, partialSize()));
}

TEST_F(ResumableDownload, ABodyEndingCleanlyShortFailsAndKeepsItsBytes) {
  hub.addFault(HubFault::shorterBody(50));
  EXPECT_EQ(kindOf([&] { download(); }), Kind::invalidSize);
  EXPECT_EQ(testing::readFile(partial), content.substr(0, content.size() - 50));
  download();  // the next try asks only for the rest
  EXPECT_EQ(testing::readFile(partial), content);
  EXPECT_EQ(ranges().back(), "bytes=19950-");
}

TEST_F(ResumableDownload, ACutThreeTimesStillFinishesWithTheExactBytes) {
  hub.addFault(HubFault::cutAfter(1000).times(3));
  int failures = 0;
  for (;;) {
    try {
      download();
      break;
    } catch (const UrlError& e) {
      EXPECT_EQ(e.code(), UrlError::networkConnectionLost);
      ASSERT_LT(++failures, 4);
    }
  }
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(testing::readFile(partial), content);
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1000-", "bytes=2000-", "bytes=3000-"}));
}

TEST_F(ResumableDownload, ConnectionFailuresAreUrlErrors) {
  hub.addFault(HubFault::dropConnection());
  try {
    download();
    FAIL() << "dropped connection succeeded";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlError::networkConnectionLost);
  }
  hub.setRefusing(true);
  try {
    download();
    FAIL() << "refused connection succeeded";
  } catch (const UrlError& e) {
    // The hub is on this computer: nothing listens there.
    EXPECT_EQ(e.code(), UrlError::localConnectionRefused);
  }
  hub.setRefusing(false);
  download();
  EXPECT_EQ(testing::readFile(partial), content);
}

TEST_F(ResumableDownload, CancellationBeforeTheStartTouchesNothing) {
  {
    ResumableModelDownload d(clock);
    d.cancel();
    EXPECT_THROW(d.download(url(), partial, 20000, nullptr), Cancelled);
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(download("weights.bin", {}, stop.get_token()), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(partial.parent_path()));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(reports.empty());
}

TEST_F(ResumableDownload, CancellationEndsAStalledTransferAtOnceAndKeepsTheBytes) {
  hub.addFault(HubFault::stall(700));
  std::stop_source stop;
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && partialSize() != 700; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(download("weights.bin", {}, stop.get_token()), Cancelled);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(testing::readFile(partial), content.substr(0, 700));
}

TEST_F(ResumableDownload, CancellingAfterTheEndChangesNothing) {
  ResumableModelDownload d(clock);
  d.download(url(), partial, 20000, nullptr);
  d.cancel();
  EXPECT_EQ(testing::readFile(partial), content);
}

TEST_F(ResumableDownload, TheIdleTimeoutEndsAStalledTransfer) {
  hub.addFault(HubFault::stall(0));
  try {
    download("weights.bin", idleOf1s());
    FAIL() << "a stalled transfer succeeded";
  } catch (const UrlError& e) {
    EXPECT_EQ(e.code(), UrlError::timedOut);
  }
  EXPECT_EQ(partialSize(), 0);
}

TEST_F(ResumableDownload, ASlowButSteadyTransferOutlastsTheIdleTimeout) {
  // 2.5 s in all, never more than 0.25 s without a byte, against an idle limit of 1 s.
  hub.addFault(HubFault::trickle(2000, std::chrono::milliseconds(250)));
  download("weights.bin", idleOf1s());
  EXPECT_EQ(testing::readFile(partial), content);
}

}  // namespace
}  // namespace orvallo
