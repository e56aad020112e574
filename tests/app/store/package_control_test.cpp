// Package choice and download control: matches, refusals, download runs with progress, pause,
// failures, switching and removal, and one download from a model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/store/edit_and_package_texts.h"
#include "packages/model_download_error.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "store_fixture.h"
#include "support/loopback_hub.h"

namespace orvallo::testing {
namespace {

namespace texts = store_texts;

constexpr uint64_t kLargeMachine = 16ull << 30;
constexpr uint64_t kSmallMachine = 4ull << 30;

// A download the test steers: it reports what it is given, waits for release (or a stop),
// then lays out the models or throws what it is told to.
struct SteeredDownload {
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  std::vector<DownloadProgress> reports;
  std::function<void()> failure;  // throws; empty: success
  bool layOutFiles = true;

  ModelBackends backends(const Scripts& scripts) {
    ModelBackends b = scripts.backends();
    b.download = [this](const std::filesystem::path& root, std::optional<SpeechModel> speech,
                        std::optional<TextModel> text, const DownloadProgressCallback& progress,
                        std::stop_token stop) -> std::optional<std::filesystem::path> {
      ++calls;
      for (const DownloadProgress& report : reports) progress(report);
      while (!release.load()) {
        throwIfCancelled(stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (failure) failure();
      if (layOutFiles) {
        if (speech) installSpeech(root, *speech);
        if (text) installText(root, *text);
      }
      return std::nullopt;
    };
    return b;
  }
};

class PackageTest : public StoreTest {
 protected:
  PackageTest() { memory::setPhysicalMemoryOverride(kLargeMachine); }
  ~PackageTest() override { memory::setPhysicalMemoryOverride(std::nullopt); }

  // Without backends, the store makes its own engine, as the application does.
  std::unique_ptr<AppStore> storeOn(std::optional<ModelBackends> backends) {
    AppStoreEnvironment environment;
    environment.dataFolder = data;
    if (backends)
      environment.engine = std::make_unique<InferenceEngine>(data / "Models", std::move(*backends));
    environment.cloud = cloud;
    environment.saveInterfaceLanguage = [](InterfaceLanguage) {};
    environment.microphoneAuthorized = [] { return true; };
    environment.desktopBackend = [this] {
      return std::make_unique<desktop::TestBackend>(&desktopState, &desktopLog);
    };
    auto store = std::make_unique<AppStore>(std::move(environment));
    settle(*store);
    return store;
  }
  std::unique_ptr<AppStore> steeredStore() { return storeOn(download.backends(scripts)); }
  // Waits until no package operation runs and the queued work has run.
  static void settle(AppStore& store) {
    QTest::qWait(30);
    ASSERT_TRUE(waitFor([&] { return !store.downloadLabel(); }));
    QTest::qWait(30);
  }
  static void speak(AppStore& store, std::vector<SpeechLanguage> languages) {
    AppPreferences preferences = store.preferences();
    preferences.frequentLanguages = std::move(languages);
    store.setPreferences(preferences);
  }
  static void select(AppStore& store, SpeechModel speech, TextModel text) {
    AppPreferences preferences = store.preferences();
    preferences.speechModel = speech;
    preferences.textModel = text;
    store.setPreferences(preferences);
  }

  SteeredDownload download;
};

TEST_F(PackageTest, TheMatchFollowsTheSpokenLanguagesAndTheMachine) {
  auto store = makeStore();
  // No frequent languages, automatic language: the packages' own pairs, no gaps.
  const LanguageModelMatch everyday = store->packageMatch(OfflinePackage::light);
  EXPECT_EQ(everyday.speech, SpeechModel::balanced);
  EXPECT_EQ(everyday.text, TextModel::compact);
  EXPECT_TRUE(everyday.languages.empty());
  EXPECT_TRUE(everyday.textCoverageGaps.empty());
  const LanguageModelMatch precision = store->packageMatch(OfflinePackage::precision);
  EXPECT_EQ(precision.speech, SpeechModel::quality);
  EXPECT_EQ(precision.text, TextModel::balanced);
  EXPECT_FALSE(store->speechModelUpgradeAvailable());

  speak(*store, {SpeechLanguage::cantonese, SpeechLanguage::english, SpeechLanguage::cantonese});
  EXPECT_EQ(store->packageMatch(OfflinePackage::light).languages,
            (std::vector<SpeechLanguage>{SpeechLanguage::cantonese, SpeechLanguage::english}));
  EXPECT_EQ(store->packageMatch(OfflinePackage::light).speech, SpeechModel::qwenSpeech);
  EXPECT_TRUE(store->speechModelUpgradeAvailable());
  select(*store, SpeechModel::qwenSpeech, TextModel::compact);
  EXPECT_FALSE(store->speechModelUpgradeAvailable()) << "already selected";
  memory::setPhysicalMemoryOverride(kSmallMachine);
  EXPECT_EQ(store->packageMatch(OfflinePackage::light).speech, SpeechModel::balanced);
}

TEST_F(PackageTest, RefusalsChangeNothing) {
  memory::setPhysicalMemoryOverride(kSmallMachine);
  auto store = steeredStore();
  store->choosePackage(OfflinePackage::precision);
  EXPECT_EQ(store->error(), texts::kNeedsMoreMemory);
  EXPECT_FALSE(store->downloadLabel());
  QTest::qWait(50);
  EXPECT_EQ(download.calls.load(), 0);

  // While a download runs, choosing, switching and removing do nothing and say nothing.
  store->setError(std::nullopt);
  store->choosePackage(OfflinePackage::light);
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 1; }));
  const Uuid generation = store->downloadGeneration();
  store->choosePackage(OfflinePackage::light);
  store->removeDownloads();
  EXPECT_EQ(store->downloadGeneration(), generation);
  EXPECT_EQ(store->downloadLabel(), texts::kPreparingDownload);
  EXPECT_FALSE(store->error());
  EXPECT_FALSE(store->isReadyToDictate());
  download.release = true;
  settle(*store);
  EXPECT_EQ(download.calls.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(data / "Models")) << "the removal did not run";
}

TEST_F(PackageTest, ADownloadReportsProgressAndAppliesThePackage) {
  download.reports = {DownloadProgress(500, 1000, 250, std::nullopt, false, false)};
  auto store = steeredStore();
  select(*store, SpeechModel::quality, TextModel::balanced);
  store->choosePackage(OfflinePackage::light);
  EXPECT_EQ(store->downloadingPackage(), OfflinePackage::light);
  EXPECT_EQ(store->downloadLabel(), texts::kPreparingDownload);
  ASSERT_TRUE(waitFor([&] { return store->downloadLabel() == texts::kDownloading; }));
  EXPECT_DOUBLE_EQ(store->downloadProgress(), 0.5);
  EXPECT_EQ(store->downloadMetrics().completedBytes, 500);
  const Uuid runGeneration = store->downloadGeneration();

  download.release = true;
  settle(*store);
  EXPECT_EQ(store->status(), texts::kPackageReady);
  EXPECT_FALSE(store->error());
  EXPECT_EQ(store->preferences().speechModel, SpeechModel::balanced);
  EXPECT_EQ(store->preferences().textModel, TextModel::compact);
  EXPECT_NE(read("preferences.json").find("\"balanced\""), std::string::npos);
  EXPECT_FALSE(store->downloadingPackage());
  EXPECT_DOUBLE_EQ(store->downloadProgress(), 1);
  EXPECT_EQ(store->downloadMetrics().completedBytes, store->downloadMetrics().totalBytes);
  EXPECT_EQ(store->downloadMetrics().bytesPerSecond, 0);
  EXPECT_TRUE(store->isReadyToDictate());

  // A late report of the finished run is dropped.
  store->applyDownloadProgress(DownloadProgress(10, 1000, 5, std::nullopt, false, false),
                               runGeneration);
  QTest::qWait(30);
  EXPECT_EQ(store->downloadMetrics().completedBytes, 1000);
  EXPECT_FALSE(store->downloadLabel());
}

TEST_F(PackageTest, LanguagesChangedDuringADownloadKeepTheSelection) {
  auto store = steeredStore();
  select(*store, SpeechModel::quality, TextModel::balanced);
  store->choosePackage(OfflinePackage::light);
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 1; }));
  speak(*store, {SpeechLanguage::english});
  download.release = true;
  settle(*store);
  EXPECT_EQ(store->status(), texts::kDownloadSavedLanguagesChanged);
  EXPECT_EQ(store->preferences().speechModel, SpeechModel::quality);
  EXPECT_EQ(store->preferences().textModel, TextModel::balanced);
  EXPECT_TRUE(store->installedSpeech().contains(SpeechModel::balanced));
  EXPECT_TRUE(store->installedText().contains(TextModel::compact));
}

TEST_F(PackageTest, PauseKeepsTheSetupAndChoosingAgainStartsANewRun) {
  auto store = steeredStore();
  store->choosePackage(OfflinePackage::light);
  ASSERT_TRUE(waitFor([&] { return download.calls.load() == 1; }));
  const Uuid first = store->downloadGeneration();
  store->pauseDownload();
  settle(*store);
  EXPECT_EQ(store->status(), texts::kDownloadPaused);
  EXPECT_FALSE(store->error());
  EXPECT_FALSE(store->downloadingPackage());
  EXPECT_TRUE(store->installedSpeech().empty());

  download.release = true;
  store->choosePackage(OfflinePackage::light);
  EXPECT_NE(store->downloadGeneration(), first);
  settle(*store);
  EXPECT_EQ(download.calls.load(), 2);
  EXPECT_EQ(store->status(), texts::kPackageReady);
}

TEST_F(PackageTest, AFailedDownloadShowsItsCauseAndNamesItsKindOnStandardError) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    bool layOutFiles;
    const char* line;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"404", [] { throw ModelDownloadError::http(404); }, true, "HTTP status 404",
       "HTTP status 404."},
      {"digest", [] { throw ModelDownloadError::integrity(); }, true, "digest mismatch",
       "does not match its digest."},
      {"disk full",
       [] {
         throw FileError(std::make_error_code(std::errc::no_space_on_device), "/models/part",
                         "Could not write the partial file");
       },
       true, "disk full", "Could not write the partial file \"/models/part\": No space left"},
      {"not installed after all", nullptr, false, "The downloaded model lacks",
       "The downloaded model lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    data = folder.path() / "Orvallo";
    SteeredDownload steered;
    steered.release = true;
    steered.failure = c.failure;
    steered.layOutFiles = c.layOutFiles;
    auto store = storeOn(steered.backends(scripts));
    select(*store, SpeechModel::quality, TextModel::balanced);
    const std::string preferences = read("preferences.json");
    ::testing::internal::CaptureStderr();
    store->choosePackage(OfflinePackage::light);
    settle(*store);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // The scripted engine has no hub address: the message gives the cause alone.
    ASSERT_TRUE(store->error());
    EXPECT_EQ(store->error()->rfind("Download could not finish. Your current setup is unchanged. "
                                    "Cause: ",
                                    0),
              0u)
        << *store->error();
    EXPECT_NE(store->error()->find(c.cause), std::string::npos) << *store->error();
    EXPECT_EQ(store->downloadFailure(), store->error());
    EXPECT_FALSE(store->status());
    EXPECT_EQ(read("preferences.json"), preferences);
    EXPECT_FALSE(store->downloadingPackage());
    EXPECT_NE(stderrText.find(c.line), std::string::npos) << stderrText;
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << stderrText;
  }
}

TEST_F(PackageTest, ProgressReportsSetLabelAndShare) {
  struct Case {
    DownloadProgress report;
    const char* label;
    double share;
  };
  const std::vector<Case> cases = {
      {DownloadProgress(0, 0, 0, std::nullopt, false, false), texts::kPreparingDownload, 0},
      {DownloadProgress(300, 1200, 10, std::nullopt, false, false), texts::kDownloading, 0.25},
      {DownloadProgress(2000, 1000, 10, std::nullopt, false, false), texts::kDownloading, 1},
      {DownloadProgress(1000, 1000, 0, std::nullopt, true, false), texts::kCheckingFiles, 1},
      {DownloadProgress(10, 1000, 0, 5, true, false), texts::kWaitingToReconnect, 0.01},
  };
  auto store = makeStore();
  QSignalSpy applied(store.get(), &AppStore::downloadMetricsChanged);
  for (const Case& c : cases) {
    const qsizetype before = applied.count();
    store->applyDownloadProgress(c.report, store->downloadGeneration());
    ASSERT_TRUE(waitFor([&] { return applied.count() > before; }));
    EXPECT_EQ(store->downloadLabel(), c.label);
    EXPECT_DOUBLE_EQ(store->downloadProgress(), c.share);
    EXPECT_EQ(store->downloadMetrics().completedBytes, c.report.completedBytes);
  }
  // A report of another run changes nothing.
  store->applyDownloadProgress(DownloadProgress(0, 0, 0, std::nullopt, false, false),
                               Uuid::random());
  QTest::qWait(30);
  EXPECT_EQ(store->downloadLabel(), texts::kWaitingToReconnect);
}

TEST_F(PackageTest, ChoosingAnInstalledPackageSwitchesWithoutADownload) {
  installSpeech(data / "Models", SpeechModel::balanced);
  installText(data / "Models", TextModel::compact);
  auto store = steeredStore();
  select(*store, SpeechModel::quality, TextModel::balanced);
  ASSERT_TRUE(store->isPackageInstalled(OfflinePackage::light));
  EXPECT_FALSE(store->isSelectedPackageInstalled());
  store->choosePackage(OfflinePackage::light);
  EXPECT_EQ(store->downloadLabel(), texts::kSwitchingPackage);
  EXPECT_FALSE(store->isReadyToDictate());
  settle(*store);
  EXPECT_EQ(store->status(), texts::kPackageReady);
  EXPECT_EQ(store->preferences().speechModel, SpeechModel::balanced);
  EXPECT_TRUE(store->isSelectedPackageInstalled());
  EXPECT_EQ(download.calls.load(), 0);
  EXPECT_FALSE(store->downloadingPackage());

  // Languages that change before the switch applies: not applied, and the user is asked.
  select(*store, SpeechModel::quality, TextModel::balanced);
  store->setStatus(std::nullopt);
  store->choosePackage(OfflinePackage::light);
  speak(*store, {SpeechLanguage::english});
  settle(*store);
  EXPECT_EQ(store->status(), texts::kSwitchLanguagesChanged);
  EXPECT_EQ(store->preferences().speechModel, SpeechModel::quality);
}

TEST_F(PackageTest, RemovingDownloadsEmptiesTheInstalledSetsOrReportsTheFailure) {
  installSpeech(data / "Models", SpeechModel::balanced);
  installText(data / "Models", TextModel::compact);
  {
    auto store = steeredStore();
    select(*store, SpeechModel::balanced, TextModel::compact);
    ASSERT_TRUE(store->isReadyToDictate());
    ReadOnlyFolder readOnly(data);
    ASSERT_TRUE(readOnly.active());
    store->removeDownloads();
    EXPECT_EQ(store->downloadLabel(), texts::kRemovingDownloads);
    settle(*store);
    ASSERT_TRUE(store->error());
    EXPECT_NE(store->error()->find(readOnly.refusal()), std::string::npos) << *store->error();
    EXPECT_EQ(store->phase(), RecordingPhase::idle);
  }
  auto store = steeredStore();
  store->removeDownloads();
  settle(*store);
  EXPECT_FALSE(store->error());
  EXPECT_TRUE(store->installedSpeech().empty());
  EXPECT_TRUE(store->installedText().empty());
  EXPECT_FALSE(std::filesystem::exists(data / "Models"));
  EXPECT_FALSE(store->isReadyToDictate());
}

// The Everyday package's files on a hub, with Whisper weights of `weights`.
void putEverydayPackage(LoopbackHub& hub, const std::string& weights) {
  constexpr const char* kText = "mlx-community/Qwen3-0.6B-4bit";
  constexpr const char* kWhisper = "openai/whisper-small";
  hub.putFile(kText, "config.json", "{\"model_type\":\"qwen3\"}");
  hub.putFile(kText, "tokenizer_config.json", "{}");
  hub.putFile(kText, "model.safetensors", std::string(40000, 't'), LoopbackHub::Storage::lfs);
  hub.putFile(kWhisper, "model.safetensors", weights, LoopbackHub::Storage::lfs);
  for (const char* name : {"config.json", "generation_config.json", "preprocessor_config.json",
                           "tokenizer.json", "tokenizer_config.json", "vocab.json"})
    hub.putFile(kWhisper, name, std::string("{\"name\":\"") + name + "\"}");
}

// The window downloads from the mirror HF_ENDPOINT names, and a failed download names the
// address on standard error.
TEST_F(PackageTest, DownloadsComeFromTheMirrorHfEndpointNames) {
  LoopbackHub mirror;
  putEverydayPackage(mirror, std::string(1000, 's'));
  LoopbackHub empty;
  const struct {
    const char* name;
    std::string endpoint;
    bool installs;
  } cases[] = {
      {"a mirror with the package", mirror.baseUrl(), true},
      {"a mirror without it, named without its slash",
       empty.baseUrl().substr(0, empty.baseUrl().size() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    data = folder.path() / "Orvallo";
    ::setenv("HF_ENDPOINT", c.endpoint.c_str(), 1);
    auto store = storeOn(std::nullopt);
    ::testing::internal::CaptureStderr();
    store->choosePackage(OfflinePackage::light);
    settle(*store);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    ::unsetenv("HF_ENDPOINT");
    if (c.installs) {
      EXPECT_EQ(store->status(), texts::kPackageReady);
      EXPECT_TRUE(store->installedSpeech().contains(SpeechModel::balanced));
      EXPECT_TRUE(stderrText.empty()) << stderrText;
    } else {
      EXPECT_TRUE(store->error());
      EXPECT_NE(stderrText.find("download from " + empty.baseUrl() + " failed: "),
                std::string::npos)
          << stderrText;
    }
  }
  EXPECT_FALSE(mirror.requests("GET").empty());
  EXPECT_FALSE(empty.requests("GET").empty());
}

// A failed download says what the driver's says: the address, where it came from and the
// cause, whether nothing listens at the mirror's address or the mirror lacks the files. The
// same message in Chinese keeps the address and the cause as they are.
TEST_F(PackageTest, AFailedDownloadNamesTheAddressItsSourceAndTheCause) {
  LoopbackHub closed;
  closed.setRefusing(true);
  LoopbackHub empty;
  const struct {
    const char* name;
    std::string endpoint;
    std::string cause;
  } cases[] = {
      {"nothing listens at the address", closed.baseUrl(),
       "Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())},
      {"a mirror without the files", empty.baseUrl(),
       "The model hub does not have the files of openai/whisper-small."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (InterfaceLanguage language :
         {InterfaceLanguage::english, InterfaceLanguage::simplifiedChinese}) {
      TempDir folder;
      data = folder.path() / "Orvallo";
      ::setenv("HF_ENDPOINT", c.endpoint.c_str(), 1);
      auto store = storeOn(std::nullopt);
      AppPreferences preferences = store->preferences();
      preferences.interfaceLanguage = language;
      store->setPreferences(preferences);
      ::testing::internal::CaptureStderr();
      store->choosePackage(OfflinePackage::light);
      settle(*store);
      ::testing::internal::GetCapturedStderr();
      ::unsetenv("HF_ENDPOINT");
      ASSERT_TRUE(store->error());
      const std::string& message = *store->error();
      const std::string where = c.endpoint + " (HF_ENDPOINT)";
      if (language == InterfaceLanguage::english) {
        EXPECT_EQ(message.rfind(
                      "Download from " + where +
                          " could not finish. Your current setup is unchanged. Cause: " + c.cause,
                      0),
                  0u)
            << message;
      } else {
        EXPECT_EQ(message.rfind(
                      "无法从 " + where + " 完成下载。你当前的设置没有更改。原因：" + c.cause, 0),
                  0u)
            << message;
      }
      EXPECT_EQ(store->downloadFailure(), store->error());
      EXPECT_FALSE(store->downloadingPackage());
    }
  }
  // A download that starts again forgets the failure.
  ::setenv("HF_ENDPOINT", closed.baseUrl().c_str(), 1);
  auto store = storeOn(std::nullopt);
  ::unsetenv("HF_ENDPOINT");
  ::testing::internal::CaptureStderr();
  store->choosePackage(OfflinePackage::light);
  settle(*store);
  EXPECT_TRUE(store->downloadFailure());
  closed.setRefusing(false);
  store->choosePackage(OfflinePackage::light);
  EXPECT_FALSE(store->downloadFailure());
  EXPECT_FALSE(store->error());
  settle(*store);
  ::testing::internal::GetCapturedStderr();
}

// The driver's `download` and the window share "preferences.json": a setting changed in the
// window while the command downloads stays, and the package the command then puts in use is
// the window's too (its card shows "In use", not "Use this package"), also after the next
// change in the window.
TEST_F(PackageTest, TheDownloadCommandAndTheWindowKeepEachOthersChanges) {
  LoopbackHub hub;
  putEverydayPackage(hub, std::string(1000, 's'));
  // The first file's bytes wait until the window has changed its setting.
  std::promise<void> reached;
  std::promise<void> changed;
  std::shared_future<void> changedFuture = changed.get_future().share();
  std::atomic<bool> waited{false};
  hub.setRequestHook([&](const HubRequest& request) {
    if (request.method != "GET" || request.target.find("/lfs/") == std::string::npos) return;
    if (waited.exchange(true)) return;
    reached.set_value();
    changedFuture.wait_for(std::chrono::seconds(60));
  });

  auto store = storeOn(std::nullopt);
  ASSERT_FALSE(store->packageMatch(OfflinePackage::light).isApplied(store->preferences()));
  std::future<CommandResult> command = std::async(std::launch::async, [&] {
    return runCommand({toolPath().string(), "download", "light", "--hub", hub.baseUrl()},
                      {"XDG_DATA_HOME=" + temp.path().string(),
                       "ORVALLO_MEMORY_BYTES=" + std::to_string(kLargeMachine)});
  });
  std::future<void> downloading = reached.get_future();
  ASSERT_TRUE(waitFor(
      [&] { return downloading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      60000));
  AppPreferences preferences = store->preferences();
  preferences.stopOnSilence = true;
  store->setPreferences(preferences);
  changed.set_value();
  ASSERT_TRUE(waitFor(
      [&] { return command.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      60000));
  const CommandResult result = command.get();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Everyday is now the package in use"), std::string::npos) << result.out;

  const AppPreferences saved = AppPreferences::fromJsonText(read("preferences.json"));
  EXPECT_TRUE(saved.stopOnSilence);
  EXPECT_TRUE(store->packageMatch(OfflinePackage::light).isApplied(saved));
  ASSERT_TRUE(waitFor([&] {
    return store->preferences() == saved && store->isPackageInstalled(OfflinePackage::light);
  }));

  preferences = store->preferences();
  preferences.mode = WritingMode::email;
  store->setPreferences(preferences);
  const AppPreferences after = AppPreferences::fromJsonText(read("preferences.json"));
  EXPECT_EQ(after.mode, WritingMode::email);
  EXPECT_TRUE(after.stopOnSilence);
  EXPECT_TRUE(store->packageMatch(OfflinePackage::light).isApplied(after));
}

// A real download from a hub on 127.0.0.1: paused in the middle of the weights, chosen
// again, resumed from the kept bytes.
TEST_F(PackageTest, AHubDownloadPausedInTheMiddleResumesFromTheKeptBytes) {
  constexpr int64_t kWeights = 400000;
  LoopbackHub hub;
  const std::string weights(kWeights, 's');
  putEverydayPackage(hub, weights);
  // The Whisper weights come slowly the first time, so that the pause lands in the middle.
  hub.addFault(HubFault::trickle(4000, std::chrono::milliseconds(10))
                   .on("GET")
                   .at("lfs/" + LoopbackHub::sha256Hex(weights))
                   .times(1));

  auto store = storeOn(ModelBackends::standard(hub.baseUrl()));
  store->choosePackage(OfflinePackage::light);
  ASSERT_TRUE(waitFor(
      [&] {
        return store->downloadLabel() == texts::kDownloading &&
               store->downloadMetrics().completedBytes > 40000 + 60000;
      },
      30000));
  store->pauseDownload();
  settle(*store);
  ASSERT_EQ(store->status(), texts::kDownloadPaused);
  EXPECT_FALSE(store->error());
  EXPECT_FALSE(store->installedSpeech().contains(SpeechModel::balanced));
  int64_t kept = 0;
  for (const auto& [path, bytes] : snapshot(data / "Models"))
    if (path.find(".parlanto-download") != std::string::npos && bytes.find('s') == 0)
      kept = std::max<int64_t>(kept, static_cast<int64_t>(bytes.size()));
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, kWeights);

  hub.clearRequests();
  store->choosePackage(OfflinePackage::light);
  settle(*store);
  EXPECT_EQ(store->status(), texts::kPackageReady);
  EXPECT_FALSE(store->error());
  EXPECT_TRUE(store->installedSpeech().contains(SpeechModel::balanced));
  EXPECT_TRUE(store->installedText().contains(TextModel::compact));
  EXPECT_EQ(store->preferences().speechModel, SpeechModel::balanced);
  bool resumed = false;
  for (const HubRequest& request : hub.requests("GET")) {
    const auto range = request.header("Range");
    if (range && request.target.find("whisper-small") != std::string::npos)
      resumed = resumed || *range == "bytes=" + std::to_string(kept) + "-";
  }
  EXPECT_TRUE(resumed) << "the weights were asked for from byte " << kept;
}

}  // namespace
}  // namespace orvallo::testing
