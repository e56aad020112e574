#include "packages/offline_package_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

#include "packages/curl_support.h"
#include "packages/file_digest.h"
#include "packages/model_download_error.h"
#include "packages/url_error.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "support/loopback_hub.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

using testing::HubFault;
using testing::HubRequest;
using testing::LoopbackHub;
using testing::ManualClock;
using testing::TempDir;
using Asset = OfflinePackageDownloader::Asset;
using Kind = ModelDownloadError::Kind;

constexpr const char* kText = "mlx-community/Qwen3-0.6B-4bit";
constexpr const char* kWhisper = "openai/whisper-small";

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

std::optional<Kind> failureKind(const std::function<void()>& f) {
  try {
    f();
  } catch (const ModelDownloadError& e) {
    return e.kind();
  }
  return std::nullopt;
}

struct Report {
  int64_t done, total;
  std::optional<int> retry;
  bool verifying;
  friend bool operator==(const Report&, const Report&) = default;
};

class Downloader : public ::testing::Test {
 protected:
  LoopbackHub hub;
  TempDir dir;
  ManualClock clock;
  std::filesystem::path root = dir / "Models";
  std::map<std::string, std::string> textFiles = {
      {"config.json", "{\"model_type\":\"qwen3\"}"},
      {"tokenizer_config.json", "{\"eos\":\"<|im_end|>\"}"},
      {"chat_template.jinja", "{{ messages }}"},
      {"model.safetensors", randomBytes(60000, 1)},
  };
  std::mutex reportsMutex;
  std::vector<Report> reports;
  std::stop_source stop;

  void SetUp() override {
    for (const auto& [name, content] : textFiles) {
      hub.putFile(
          kText, name, content,
          name.ends_with(".safetensors") ? LoopbackHub::Storage::lfs : LoopbackHub::Storage::git);
    }
    hub.putFile(kText, "README.md", "not part of the model");
  }

  void putWhisper() {
    hub.putFile(kWhisper, "model.safetensors", randomBytes(30000, 2), LoopbackHub::Storage::lfs);
    for (const char* name :
         {"config.json", "generation_config.json", "preprocessor_config.json", "tokenizer.json",
          "tokenizer_config.json", "special_tokens_map.json", "vocab.json"})
      hub.putFile(kWhisper, name, std::string("{\"name\":\"") + name + "\"}");
  }

  OfflinePackageDownloader downloader() {
    OfflinePackageDownloader::Options options;
    options.hubBase = hub.baseUrl();
    options.clock = &clock;
    return OfflinePackageDownloader(root, options);
  }

  std::optional<std::filesystem::path> run(std::optional<SpeechModel> speech,
                                           std::optional<TextModel> text) {
    return downloader().download(
        speech, text,
        [this](const DownloadProgress& p) {
          std::lock_guard lock(reportsMutex);
          reports.push_back({p.completedBytes, p.totalBytes, p.retryInSeconds, p.verifying});
          EXPECT_FALSE(p.backgroundTransfer);
          EXPECT_GE(p.bytesPerSecond, 0);
        },
        stop.get_token());
  }

  std::optional<std::filesystem::path> runText() { return run(std::nullopt, TextModel::compact); }

  std::filesystem::path textFolder() const { return root / "models" / kText; }

  void expectTextModelInstalled() {
    for (const auto& [name, content] : textFiles)
      EXPECT_EQ(testing::readFile(textFolder() / name), content) << name;
    EXPECT_FALSE(std::filesystem::exists(textFolder() / "README.md"));
  }

  std::vector<HubRequest> fileGets() const {
    std::vector<HubRequest> out;
    for (const auto& r : hub.requests("GET"))
      if (r.target.find("/api/") == std::string::npos) out.push_back(r);
    return out;
  }

  std::vector<int> retries() const {
    std::vector<int> out;
    for (const auto& r : reports)
      if (r.retry) out.push_back(*r.retry);
    return out;
  }

  int64_t textTotal() const {
    int64_t total = 0;
    for (const auto& [name, content] : textFiles) total += static_cast<int64_t>(content.size());
    return total;
  }
};

TEST_F(Downloader, FetchesAWholePackageAndReturnsTheSpeechFolder) {
  putWhisper();
  const auto folder = run(SpeechModel::balanced, TextModel::compact);
  EXPECT_EQ(folder, root / "models" / kWhisper);
  expectTextModelInstalled();
  for (const char* name : {"model.safetensors", "config.json", "tokenizer.json",
                           "special_tokens_map.json", "preprocessor_config.json"})
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "models" / kWhisper / name)) << name;
  // vocab.json matches no pattern of a Whisper model.
  EXPECT_FALSE(std::filesystem::exists(root / "models" / kWhisper / "vocab.json"));
  // The model and its tokenizer share a repository: listed once, fetched once.
  EXPECT_EQ(hub.requests("GET").size() - fileGets().size(), 2u);
  for (const auto& r : hub.requests("HEAD")) EXPECT_EQ(r.header("Accept-Encoding"), "identity");
  ASSERT_FALSE(reports.empty());
  const Report last = reports.back();
  EXPECT_EQ(last.done, last.total);
  EXPECT_FALSE(last.verifying);
  EXPECT_FALSE(last.retry);
  EXPECT_GT(last.total, textTotal());
  EXPECT_FALSE(std::filesystem::exists(textFolder() / ".parlanto-download" / "model.safetensors"));
}

TEST_F(Downloader, ASecondRunVerifiesAndFetchesNothing) {
  runText();
  const size_t gets = fileGets().size();
  EXPECT_EQ(gets, 5u);  // four files, one through a redirect
  reports.clear();
  EXPECT_EQ(runText(), std::nullopt);
  EXPECT_EQ(fileGets().size(), gets);
  // Sorted names: chat_template.jinja, config.json, model.safetensors, tokenizer_config.json.
  const int64_t total = textTotal();
  const std::vector<std::string> names = {"chat_template.jinja", "config.json", "model.safetensors",
                                          "tokenizer_config.json"};
  std::vector<Report> expected;
  int64_t done = 0;
  for (const auto& name : names) {
    expected.push_back({done, total, std::nullopt, true});
    done += static_cast<int64_t>(textFiles[name].size());
  }
  expected.push_back({total, total, std::nullopt, false});
  EXPECT_EQ(reports, expected);
}

TEST_F(Downloader, NothingAskedListsNothing) {
  EXPECT_EQ(run(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(reports, (std::vector<Report>{{0, 0, std::nullopt, false}}));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Downloader, ACutTransferResumesOnlyTheMissingBytesAfterACountdown) {
  hub.addFault(HubFault::cutAfter(20000).at("/lfs/"));
  runText();
  expectTextModelInstalled();
  std::vector<std::string> ranges;
  for (const auto& r : fileGets())
    if (r.target.find("model.safetensors") != std::string::npos)
      ranges.push_back(r.header("Range").value_or("-"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"-", "-", "bytes=20000-", "bytes=20000-"}));
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(clock.sleeps().size(), 3u);
  // During the countdown the bytes already held count as done.
  const int64_t before = static_cast<int64_t>(textFiles["chat_template.jinja"].size() +
                                              textFiles["config.json"].size());
  for (const auto& r : reports)
    if (r.retry) {
      EXPECT_EQ(r.done, before + 20000);
    }
}

TEST_F(Downloader, ACancelledRunKeepsItsBytesAndTheNextRunResumesThem) {
  hub.addFault(HubFault::stall(25000).at("/lfs/"));
  const Asset probe{kText, "", "model.safetensors", sha256Hex(textFiles["model.safetensors"]),
                    60000};
  std::thread canceller([&] {
    const auto partial = downloader().partialPath(probe);
    for (int i = 0; i < 2000; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(partial, ec) == 25000 && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
  });
  EXPECT_THROW(runText(), Cancelled);
  canceller.join();
  EXPECT_EQ(testing::readFile(downloader().partialPath(probe)),
            textFiles["model.safetensors"].substr(0, 25000));
  stop = std::stop_source();
  hub.clearRequests();
  runText();
  expectTextModelInstalled();
  for (const auto& r : fileGets()) {
    if (r.target.find("model.safetensors") != std::string::npos) {
      EXPECT_EQ(r.header("Range"), "bytes=25000-") << r.target;
    }
  }
}

TEST_F(Downloader, AWrongFinishedFileIsFetchedAgainAndReplaced) {
  testing::writeFile(textFolder() / "config.json",
                     std::string(textFiles["config.json"].size(), '?'));
  runText();
  expectTextModelInstalled();
}

TEST_F(Downloader, ACorruptPartialFileIsDeletedAndFetchedFromItsFirstByte) {
  const Asset config{kText, "", "config.json", FileDigest::gitBlobId(textFiles["config.json"]),
                     static_cast<int64_t>(textFiles["config.json"].size())};
  const auto partial = downloader().partialPath(config);
  testing::writeFile(partial, std::string(textFiles["config.json"].size(), '!'));
  runText();
  expectTextModelInstalled();
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1}));
  for (const auto& r : fileGets())
    if (r.target.find("config.json") != std::string::npos) {
      EXPECT_FALSE(r.header("Range"));
    }
}

TEST_F(Downloader, AFileThatNeverVerifiesIsTriedThreeTimes) {
  // The hub announces a digest the bytes never have.
  hub.addFault(HubFault::headers({{"X-Linked-Etag", "\"" + std::string(64, 'a') + "\""}})
                   .on("HEAD")
                   .at("model.safetensors")
                   .times(-1));
  EXPECT_EQ(failureKind([&] { runText(); }), Kind::integrity);
  size_t transfers = 0;
  for (const auto& r : fileGets())
    if (r.target.find("/lfs/") != std::string::npos) {
      ++transfers;
      EXPECT_FALSE(r.header("Range"));  // each try starts from the first byte
    }
  EXPECT_EQ(transfers, 3u);
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1, 6, 5, 4, 3, 2, 1}));
}

TEST_F(Downloader, ANetworkFailureIsTriedSevenTimes) {
  hub.addFault(HubFault::status(503).on("GET").at("/lfs/").times(-1));
  try {
    runText();
    FAIL() << "succeeded";
  } catch (const ModelDownloadError& e) {
    EXPECT_EQ(e.kind(), Kind::http);
    EXPECT_EQ(e.status(), 503);
  }
  size_t tries = 0;
  for (const auto& r : fileGets())
    if (r.target.find("/lfs/") != std::string::npos) ++tries;
  EXPECT_EQ(tries, 7u);
  EXPECT_EQ(clock.sleeps().size(), 3u + 6 + 12 + 24 + 45 + 60);
}

TEST_F(Downloader, CancellingDuringACountdownEndsAtOnce) {
  hub.addFault(HubFault::status(503).on("GET").at("/lfs/").times(-1));
  std::vector<int> seen;
  auto d = downloader();
  EXPECT_THROW(d.download(
                   std::nullopt, TextModel::compact,
                   [&](const DownloadProgress& p) {
                     if (p.retryInSeconds) {
                       seen.push_back(*p.retryInSeconds);
                       stop.request_stop();
                     }
                   },
                   stop.get_token()),
               Cancelled);
  EXPECT_EQ(seen, std::vector<int>{3});
}

TEST_F(Downloader, KeepsThePinnedCommitWhenMainMoves) {
  const std::string pinned = hub.mainCommit(kText);
  bool moved = false;
  hub.setRequestHook([&](const HubRequest& r) {
    if (r.method == "GET" && r.target.find("/resolve/") != std::string::npos && !moved) {
      moved = true;
      hub.putFile(kText, "config.json", "{\"changed\":true}");
    }
  });
  runText();
  EXPECT_TRUE(moved);
  expectTextModelInstalled();  // every file from the commit pinned before main moved
  for (const auto& r : fileGets()) {
    if (r.target.find("/resolve/") != std::string::npos) {
      EXPECT_NE(r.target.find(pinned), std::string::npos) << r.target;
    }
  }
}

TEST_F(Downloader, UnusableMetadataEndsTheDownloadWithoutRetry) {
  const std::string big = "9223372036854775807";
  struct Case {
    const char* what;
    HubFault fault;
  } cases[] = {
      {"no commit", HubFault::headers({{"X-Repo-Commit", std::nullopt}}).on("HEAD").at("/main/")},
      {"short commit", HubFault::headers({{"X-Repo-Commit", "abc123"}}).on("HEAD").at("/main/")},
      {"commit with a path",
       HubFault::headers({{"X-Repo-Commit", "../../../" + std::string(31, 'a')}})
           .on("HEAD")
           .at("/main/")},
      {"commit not hex",
       HubFault::headers({{"X-Repo-Commit", std::string(40, 'z')}}).on("HEAD").at("/main/")},
      {"no size",
       HubFault::headers({{"Content-Length", std::nullopt}}).on("HEAD").at("config.json")},
      {"negative size", HubFault::headers({{"X-Linked-Size", "-5"}}).on("HEAD").at("model.safe")},
      {"size not a number",
       HubFault::headers({{"X-Linked-Size", "12kB"}}).on("HEAD").at("model.safe")},
      {"no etag", HubFault::headers({{"ETag", std::nullopt}}).on("HEAD").at("config.json")},
      {"empty etag", HubFault::headers({{"ETag", "\"\""}}).on("HEAD").at("config.json")},
      {"etag not hex",
       HubFault::headers({{"X-Linked-Etag", "\"xyz\""}}).on("HEAD").at("model.safe")},
      {"sizes overflow",
       HubFault::headers({{"X-Linked-Size", big}, {"Content-Length", big}}).on("HEAD").times(-1)},
  };
  for (const auto& c : cases) {
    hub.clearFaults();
    hub.addFault(c.fault);
    EXPECT_EQ(failureKind([&] { runText(); }), Kind::invalidMetadata) << c.what;
    EXPECT_TRUE(fileGets().empty()) << c.what;
  }
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_FALSE(std::filesystem::exists(root / "models"));
}

TEST_F(Downloader, AListingWithoutMatchingFilesIsUnusable) {
  hub.putFile(kWhisper, "README.md", "no weights here");
  EXPECT_EQ(failureKind([&] { run(SpeechModel::balanced, std::nullopt); }), Kind::invalidMetadata);
  EXPECT_TRUE(hub.requests("HEAD").empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Downloader, HostileFileNamesAreRefusedBeforeAnyRequest) {
  for (const char* name : {"/etc/passwd.json", "../escape.json", "a/../../b.json", "a//b.json",
                           "./a.json", "sub/./a.json", "a\\..\\b.json", "bell\x07.json"}) {
    LoopbackHub::Storage git = LoopbackHub::Storage::git;
    hub.putFile(kText, name, "{}", git);
    hub.clearRequests();
    EXPECT_EQ(failureKind([&] { runText(); }), Kind::invalidMetadata) << name;
    EXPECT_TRUE(hub.requests("HEAD").empty()) << name;
    hub.removeFile(kText, name);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.json"));
  // Components that merely begin with dots are ordinary names.
  hub.putFile(kText, "..weights.json", "{}");
  hub.putFile(kText, "sub/.hidden.json", "{}");
  runText();
  EXPECT_TRUE(std::filesystem::is_regular_file(textFolder() / "..weights.json"));
  EXPECT_TRUE(std::filesystem::is_regular_file(textFolder() / "sub" / ".hidden.json"));
}

TEST_F(Downloader, AFolderIsNeverReplacedByAFile) {
  std::filesystem::create_directories(textFolder() / "config.json" / "keep");
  EXPECT_THROW(runText(), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(textFolder() / "config.json" / "keep"));
}

TEST_F(Downloader, ListingFailuresAreRetriedAsThePolicySays) {
  putWhisper();
  hub.addFault(HubFault::status(503).at("api/models/mlx-community"));
  run(SpeechModel::balanced, TextModel::compact);
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1}));
  for (const auto& r : reports)
    if (r.retry) {
      EXPECT_EQ(r.total, 0);
    }
  size_t whisperListings = 0, textListings = 0;
  for (const auto& r : hub.requests("GET")) {
    if (r.target.find("api/models/openai") != std::string::npos) ++whisperListings;
    if (r.target.find("api/models/mlx-community") != std::string::npos) ++textListings;
  }
  EXPECT_EQ(whisperListings, 1u);
  EXPECT_EQ(textListings, 2u);

  // A dropped listing connection counts as a lost connection; so does a dropped HEAD. The
  // attempt number runs on across both failures of the same repository.
  hub.clearRequests();
  reports.clear();
  hub.addFault(HubFault::dropConnection().at("api/models/"));
  hub.addFault(HubFault::dropConnection().on("HEAD"));
  runText();
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1, 6, 5, 4, 3, 2, 1}));

  hub.addFault(HubFault::status(404).at("api/models/"));
  try {
    runText();
    FAIL() << "succeeded";
  } catch (const HubClientError& e) {
    EXPECT_EQ(e.kind(), HubClientError::Kind::notFound);
  }
  hub.addFault(HubFault::status(401).on("HEAD"));
  try {
    runText();
    FAIL() << "succeeded";
  } catch (const HubClientError& e) {
    EXPECT_EQ(e.kind(), HubClientError::Kind::authorizationRequired);
  }
}

// A name that does not resolve at the download's first request is a wrong address and ends
// the download at once. Once the hub has answered, the same failure is the resolver away for
// a moment (after sleep, on a change of network): here the weights arrive in part, then their
// address's host name fails to resolve, and the download waits and finishes.
TEST_F(Downloader, ANameThatStopsResolvingAfterBytesArrivedIsWaitedFor) {
  // Without a network, any name fails as the network itself, which is always waited for.
  if (!curl::hasNetwork()) GTEST_SKIP() << "no network interface: names fail as being offline";
  {
    OfflinePackageDownloader::Options options;
    options.hubBase = "http://lookup-fails.invalid/";
    options.clock = &clock;
    try {
      OfflinePackageDownloader(root, options).download(std::nullopt, TextModel::compact, nullptr);
      FAIL() << "succeeded";
    } catch (const HubClientError& e) {
      EXPECT_EQ(e.urlCode(), UrlError::cannotFindHost) << e.what();
    }
    EXPECT_TRUE(clock.sleeps().empty());
  }

  const std::string weights = "/lfs/" + LoopbackHub::sha256Hex(textFiles["model.safetensors"]);
  hub.addFault(HubFault::cutAfter(20000).at(weights));
  // The retry of the weights is sent to a host whose name does not resolve.
  std::atomic<bool> redirected{false};
  hub.setRequestHook([&](const HubRequest& request) {
    if (request.target.find(weights) != std::string::npos && !redirected.exchange(true))
      hub.addFault(HubFault::headers({{"Location", "http://lookup-fails.invalid" + weights}})
                       .on("GET")
                       .at("/resolve/"));
  });
  runText();
  hub.setRequestHook(nullptr);
  expectTextModelInstalled();
  EXPECT_EQ(retries(), (std::vector<int>{3, 2, 1, 6, 5, 4, 3, 2, 1}));
  std::vector<std::string> ranges;
  for (const auto& r : fileGets())
    if (r.target.find("model.safetensors") != std::string::npos)
      ranges.push_back(r.header("Range").value_or("-"));
  // The redirect, the cut transfer; the redirect to the failing name; the redirect, the rest.
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"-", "-", "bytes=20000-", "bytes=20000-", "bytes=20000-"}));
}

TEST_F(Downloader, AnOlderUnfinishedFileIsMovedAndResumed) {
  const std::string& weights = textFiles["model.safetensors"];
  const Asset asset{kText, "", "model.safetensors", sha256Hex(weights), 60000};
  const auto d = downloader();
  testing::writeFile(d.incompletePath(asset), weights.substr(0, 1000));
  runText();
  expectTextModelInstalled();
  EXPECT_FALSE(std::filesystem::exists(d.incompletePath(asset)));
  for (const auto& r : fileGets())
    if (r.target.find("model.safetensors") != std::string::npos) {
      EXPECT_EQ(r.header("Range"), "bytes=1000-");
    }

  // With a partial file present, the older one is left alone.
  std::filesystem::remove(textFolder() / "model.safetensors");
  testing::writeFile(d.incompletePath(asset), "old");
  testing::writeFile(d.partialPath(asset), weights.substr(0, 10));
  runText();
  EXPECT_EQ(testing::readFile(d.incompletePath(asset)), "old");
  expectTextModelInstalled();
}

TEST(OfflinePackageDownloaderChecks, VerifiesByTheDigestTheTagNames) {
  TempDir dir;
  const OfflinePackageDownloader d(dir / "root");
  const std::string bytes = "hello model\n";
  testing::writeFile(dir / "f", bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());
  auto asset = [&](std::string etag, int64_t s) { return Asset{"o/r", "c", "f", etag, s}; };
  std::string upper = sha256Hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* what;
    Asset asset;
    bool complete;
  } cases[] = {
      {"git blob id", asset(FileDigest::gitBlobId(bytes), size), true},
      {"sha256", asset(sha256Hex(bytes), size), true},
      {"another 40-digit tag", asset(std::string(40, '0'), size), false},
      {"upper case", asset(upper, size), false},
      {"wrong size", asset(sha256Hex(bytes), size + 1), false},
      {"other length", asset(sha256Hex(bytes).substr(0, 32), size), false},
  };
  for (const auto& c : cases) EXPECT_EQ(d.isComplete(dir / "f", c.asset), c.complete) << c.what;
  EXPECT_FALSE(d.isComplete(dir / "missing", asset(sha256Hex(bytes), size)));
  // Known vector: git hash-object of an empty file.
  EXPECT_EQ(FileDigest::gitBlobId(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST(OfflinePackageDownloaderChecks, NamesTagsAndAddresses) {
  struct Case {
    std::string text;
    bool hex;
  } hexCases[] = {{"", true},
                  {"0123456789abcdefABCDEF", true},
                  {"\xEF\xBC\x91\xEF\xBD\x81", true},
                  {"12g4", false},
                  {"12 4", false},
                  {"\"ab\"", false}};
  for (const auto& c : hexCases) EXPECT_EQ(isHexString(c.text), c.hex) << c.text;
  struct NameCase {
    std::string name;
    bool clean;
  } nameCases[] = {{"config.json", true}, {"a/b/c.bin", true}, {"..a", true},
                   {".hidden", true},     {"", false},         {"/a", false},
                   {"a/", false},         {"a//b", false},     {".", false},
                   {"a/./b", false},      {"..", false},       {"a/../b", false},
                   {"a\\b", false},       {"a\nb", false},     {std::string("a\0b", 3), false},
                   {"a\x7f", false}};
  for (const auto& c : nameCases) EXPECT_EQ(isCleanRelativePath(c.name), c.clean) << c.name;

  const Asset a{"org/m", std::string(40, 'a'), "sub/file name.json", "ab", 5};
  EXPECT_EQ(a.downloadURL("http://hub/"),
            "http://hub/org/m/resolve/" + std::string(40, 'a') + "/sub/file%20name.json");
  EXPECT_EQ(Asset::fromJson(a.toJson()), a);
  EXPECT_EQ(json::dump(a.toJson()),
            "{\"repository\":\"org/m\",\"revision\":\"" + std::string(40, 'a') +
                "\",\"filename\":\"sub/file name.json\",\"etag\":\"ab\",\"size\":5}");
  const OfflinePackageDownloader d("/r");
  EXPECT_EQ(d.partialPath(a), "/r/models/org/m/.parlanto-download/sub/file name.json.ab.partial");
  EXPECT_EQ(d.incompletePath(a),
            "/r/models/org/m/.cache/huggingface/download/sub/file name.json.ab.incomplete");
  EXPECT_EQ(d.speechModelDirectory(SpeechModel::qwenSpeech),
            "/r/models/mlx-community/Qwen3-ASR-0.6B-4bit");
  EXPECT_EQ(d.speechModelDirectory(SpeechModel::compactMultilingual),
            "/r/models/openai/whisper-large-v3-turbo");
}

TEST(ModelCatalogue, PlansSpeechThenTokenizerThenText) {
  const auto plan = downloadPlan(SpeechModel::quality, TextModel::quality);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].repository, "openai/whisper-large-v3-turbo");
  EXPECT_EQ(plan[1], (PlanEntry{"openai/whisper-large-v3",
                                {"tokenizer.json", "tokenizer_config.json", "config.json",
                                 "special_tokens_map.json"}}));
  EXPECT_EQ(plan[2], (PlanEntry{"Qwen/Qwen3-4B-MLX-4bit", {"*.json", "*.safetensors", "*.jinja"}}));
  // Qwen3-ASR keeps its tokenizer in its own repository: one entry.
  const auto qwen = downloadPlan(SpeechModel::qwenSpeech, std::nullopt);
  ASSERT_EQ(qwen.size(), 1u);
  EXPECT_EQ(qwen[0], (PlanEntry{"mlx-community/Qwen3-ASR-0.6B-4bit",
                                {"*.json", "*.safetensors", "vocab.json", "merges.txt",
                                 "tokenizer_config.json"}}));
  EXPECT_TRUE(downloadPlan(std::nullopt, std::nullopt).empty());
}

// A mirror named by HF_ENDPOINT (as the model hub's own tools read it) replaces the hub.
TEST(HubBase, HfEndpointNamesAMirror) {
  const struct {
    const char* endpoint;  // nullptr: unset
    const char* base;
  } cases[] = {
      {nullptr, "https://huggingface.co/"},
      {"", "https://huggingface.co/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://mirror.example/hf/", "http://mirror.example/hf/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint ? c.endpoint : "unset");
    if (c.endpoint) {
      ::setenv(kHubEndpointVariable, c.endpoint, 1);
    } else {
      ::unsetenv(kHubEndpointVariable);
    }
    EXPECT_EQ(configuredHubBase(), c.base);
  }
  ::unsetenv(kHubEndpointVariable);
}

}  // namespace
}  // namespace orvallo
