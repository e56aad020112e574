// AppStore: construction, start-up reads, the published fields and the derived values.
#include "app/store/app_store.h"

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <thread>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/instance/single_instance_lock.h"
#include "app/recorder/microphone_access.h"
#include "app/store/store_texts.h"
#include "history/cloud/sync_folder_cloud.h"
#include "history/cloud/sync_folder_settings.h"
#include "model/interface_language.h"
#include "model/orvallo_error.h"
#include "packages/installed_models.h"
#include "platform/app_data_directory.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace orvallo {

namespace texts = store_texts;
using app_files::AppDataFiles;

namespace {

// Assigns and tells observers, only when the value changed.
template <class T, class Emit>
void assign(T& field, T value, Emit emitChange) {
  if (field == value) return;
  field = std::move(value);
  emitChange();
}

}  // namespace

AppStore::AppStore(AppStoreEnvironment environment, QObject* parent)
    : QObject(parent),
      queuedCalls_(std::make_shared<app::QueuedCalls>(this)),
      shuttingDown_(std::make_shared<std::atomic<bool>>(false)),
      files_(environment.dataFolder.empty() ? appDataDirectory() : environment.dataFolder),
      clock_(environment.clock != nullptr ? environment.clock : &Clock::system()),
      saveInterfaceLanguage_(environment.saveInterfaceLanguage
                                 ? std::move(environment.saveInterfaceLanguage)
                                 : [](InterfaceLanguage language) { save(language); }) {
  files_.ensureFolder();
  // Created 0700 now; a folder an earlier version made under an open umask is narrowed too,
  // since its files hold dictated text.
  files::makeFolderPrivate(files_.folder());

  // The correction notebook reads its file at once.
  corrections_ = std::make_unique<CorrectionNotebookStore>(files_.folder());
  // Its observers run just before a change; the page hears of it after, on the GUI thread.
  notebookObserver_ = corrections_->addObserver(
      [calls = queuedCalls_, this] { calls->post([this] { emit correctionsChanged(); }); });

  // What the store shows before anything has been read.
  microphoneAuthorized_ = environment.microphoneAuthorized ? environment.microphoneAuthorized()
                                                           : MicrophoneAccess::isAuthorized();
  syncStatus_ = texts::kSyncOffAtStart;

  // The history sync; its currency tests hop to this thread.
  cloudService_ = environment.cloud;
  if (!cloudService_)
    cloudService_ = std::make_shared<cloud::SyncFolderCloud>(
        cloud::SyncFolderSettings(files_.location("sync-folder.json")));
  cloud_ = std::make_unique<HistoryCloudSync>(
      cloudService_,
      [calls = queuedCalls_, shuttingDown = shuttingDown_](const std::function<bool()>& test) {
        return askMainThread(*calls, *shuttingDown, test);
      },
      environment.cloudContainer);
  cloudContainer_ = environment.cloudContainer;

  // The generations that tell the reports of the current sync run and download from those of
  // a run cancelled since; and the download's first progress time.
  syncGeneration_ = Uuid::random();
  downloadGeneration_ = Uuid::random();
  downloadUpdatedAt_ = clock_->now();

  // The engine, with nothing loaded.
  engine_ = environment.engine ? std::move(environment.engine)
                               : std::make_unique<InferenceEngine>(files_.location("Models"),
                                                                   ModelBackends::standard());

  // The stored files, after the leftovers of interrupted saves are gone (only while no other
  // copy of the application can be saving into this folder).
  if (environment.recorder.instanceLock && environment.recorder.instanceLock->isHeld())
    files::removeLeftoverTemporaryFiles(files_.folder());
  // The watch comes first: a file another process writes during the reads is then news.
  watchPreferencesFile();
  loadFiles();

  // The recorder, the desktop integration and the shortcut.
  setUpDictation(environment);

  // Account changes arrive on whichever thread noticed them.
  accountObserver_ = cloud_->accountChanged().connect(
      [calls = queuedCalls_, this] { calls->post([this] { accountChanged(); }); });

  // Which models are installed, looked up off the GUI thread.
  startTask([this](const TaskHandle& task) { refreshInstalledModels([task] { task->finish(); }); });
}

AppStore::~AppStore() {
  // Everything that runs for the store is told to stop first, so that the waits below are
  // only as long as the way to each one's next look at its stop token.
  shuttingDown_->store(true);
  if (work_) work_->cancel();
  if (recorder_) recorder_->cancel();
  if (downloadTask_) downloadTask_->cancel();
  cancelSync();
  cloud_->accountChanged().disconnect(accountObserver_);
  corrections_->removeObserver(notebookObserver_);
  queuedCalls_->close();
  // A settings change still waiting for another process's lock is not dropped.
  writeWaitingPreferences();
  // The history sync waits at most HistoryCloudSync::kStopWait, then leaves a call stuck on a
  // hung share behind: that call holds all it uses itself.
  cloud_.reset();
  // The engine's work cannot be left behind like that: a recognition or an edit runs in the
  // engine's state and model memory and on the process-wide compute pool, which a detached job
  // would go on using after they are freed. So the wait has no bound; it is short because the
  // run was cancelled above and the engine's jobs look at their stop token between tokens,
  // segments, probe windows and the parts of a model load (the longest stretch without a look
  // is one model file load or one encoder window). A road still running gives up its wait for
  // the GUI thread at once and ends at its next look; downloads have a bound of their own
  // (InferenceEngine::kInstallStopWait).
  roadWaiters_.joinAll();
  engine_.reset();
  waiters_.joinAll();
}

AppStoreEnvironment AppStore::applicationEnvironment(const SingleInstanceLock* instanceLock) {
  AppStoreEnvironment environment;
  environment.recorder.instanceLock = instanceLock;
  return environment;
}

AppStore& AppStore::shared(const SingleInstanceLock* instanceLock) {
  static AppStore* store = [instanceLock] {
    Q_ASSERT(QCoreApplication::instance() != nullptr);
    return new AppStore(applicationEnvironment(instanceLock), QCoreApplication::instance());
  }();
  return *store;
}

void AppStore::loadFiles() {
  // Preferences: defaults when missing or unreadable.
  preferences_ = AppPreferences::makeDefault();
  const files::ReadResult prefs = files_.read(app_files::kPreferences, kPreferencesFileLimit);
  if (prefs.status == files::ReadStatus::ok) {
    preferencesText_ = prefs.data;
    try {
      preferences_ = AppPreferences::fromJsonText(prefs.data);
    } catch (const std::exception&) {
      preferencesFile_ = StoredFile::unreadable;
    }
  } else if (prefs.status == files::ReadStatus::unreadable) {
    preferencesFile_ = StoredFile::unreadable;
  }
  preferencesBase_ = preferences_.toJson();
  saveInterfaceLanguage_(preferences_.interfaceLanguage);

  // Setup version: quick setup while missing, unreadable or below 1.
  showSetup_ = true;
  const files::ReadResult setup = files_.read(app_files::kSetupVersion);
  if (setup.status == files::ReadStatus::ok) {
    try {
      const Json value = json::parse(setup.data);
      if (value.is_number_integer()) showSetup_ = value.get<long long>() < 1;
    } catch (const std::exception&) {
    }
  }

  // Dictionary: empty when missing or unreadable; not written here.
  const files::ReadResult dictionary = files_.read(app_files::kDictionary);
  if (dictionary.status == files::ReadStatus::ok) {
    try {
      dictionary_ = DictionaryEntry::listFromJson(json::parse(dictionary.data));
    } catch (const std::exception&) {
      dictionaryFile_ = StoredFile::unreadable;
    }
  } else if (dictionary.status == files::ReadStatus::unreadable) {
    dictionaryFile_ = StoredFile::unreadable;
  }

  // Sync account: a JSON string, or null for "not bound". Anything else that exists pauses
  // sync rather than binding the history to whichever account is signed in.
  const files::ReadResult account = files_.read(app_files::kSyncAccount);
  if (account.status == files::ReadStatus::ok) {
    try {
      const Json value = json::parse(account.data);
      if (value.is_string()) {
        syncAccountID_ = value.get<std::string>();
      } else if (!value.is_null()) {
        syncAccountUnreadable_ = true;
      }
    } catch (const std::exception&) {
      syncAccountUnreadable_ = true;
    }
  } else if (account.status == files::ReadStatus::unreadable) {
    syncAccountUnreadable_ = true;
  }

  loadHistory();
  history_ = ledger_.live();
  if (historyLoadFailed_) error_ = texts::kHistoryUnreadable;
  // Unreadable settings or dictionary files are kept until the first change replaces them;
  // the user hears of it now, not only then.
  if (preferencesFile_ == StoredFile::unreadable) notice(texts::kPreferencesUnreadable);
  if (dictionaryFile_ == StoredFile::unreadable) notice(texts::kDictionaryUnreadable);
}

void AppStore::loadHistory() {
  const files::ReadResult current = files_.read(app_files::kHistory);
  if (current.status == files::ReadStatus::ok) {
    try {
      ledger_ = HistoryLedger::decode(current.data);
      savedHistoryVersion_ = historyVersion_;
      return;
    } catch (const std::exception&) {
    }
    historyLoadFailed_ = true;
    return;
  }
  if (current.status == files::ReadStatus::unreadable) {
    historyLoadFailed_ = true;
    return;
  }
  const files::ReadResult legacy = files_.read(app_files::kLegacyHistory);
  if (legacy.status == files::ReadStatus::ok) {
    try {
      // Converted in memory only; the first successful save writes the new file.
      ledger_ = HistoryLedger::migrateLegacy(HistoryLedger::decodeLegacy(legacy.data));
      return;
    } catch (const std::exception&) {
    }
    historyLoadFailed_ = true;
    return;
  }
  if (legacy.status == files::ReadStatus::unreadable) {
    historyLoadFailed_ = true;
    return;
  }
  ledger_ = HistoryLedger::migrateLegacy({});
}

// --- published fields ------------------------------------------------------------------

void AppStore::setShowCorrectionCenter(bool value) {
  assign(showCorrectionCenter_, value, [this] { emit showCorrectionCenterChanged(); });
}
void AppStore::setCorrectionDraft(std::optional<SentenceCorrectionDraft> value) {
  assign(correctionDraft_, std::move(value), [this] { emit correctionDraftChanged(); });
}
void AppStore::setShowSetup(bool value) {
  assign(showSetup_, value, [this] { emit showSetupChanged(); });
}
void AppStore::setMicrophoneAuthorized(bool value) {
  assign(microphoneAuthorized_, value, [this] { emit microphoneAuthorizedChanged(); });
}
void AppStore::setPage(AppPage value) {
  assign(page_, value, [this] { emit pageChanged(); });
}
void AppStore::setPreferences(AppPreferences value) {
  assign(preferences_, std::move(value), [this] { emit preferencesChanged(); });
  preferencesDidChange();
}
void AppStore::setStatus(std::optional<std::string> value) {
  assign(status_, std::move(value), [this] { emit statusChanged(); });
  showHeldNoticeLater();
}
void AppStore::setError(std::optional<std::string> value) {
  assign(error_, std::move(value), [this] { emit errorChanged(); });
  showHeldNoticeLater();
}
bool AppStore::canShowHeldNotice() const {
  return !heldNotices_.empty() && !error_ && !status_ && phase_ == RecordingPhase::idle;
}
void AppStore::showHeldNoticeLater() {
  if (heldNoticeLookPosted_ || !canShowHeldNotice()) return;
  heldNoticeLookPosted_ = true;
  queuedCalls_->post([this] {
    heldNoticeLookPosted_ = false;
    showHeldNotice();
  });
}
void AppStore::showHeldNotice() {
  if (!canShowHeldNotice()) return;
  std::string next = std::move(heldNotices_.front());
  heldNotices_.erase(heldNotices_.begin());
  setError(std::move(next));
}
void AppStore::dismissMessage() {
  setStatus(std::nullopt);
  std::optional<std::string> next;
  if (!heldNotices_.empty()) {
    next = std::move(heldNotices_.front());
    heldNotices_.erase(heldNotices_.begin());
  }
  setError(std::move(next));
}
void AppStore::notice(std::string message) {
  if (error_ && *error_ != message) {
    heldNotices_.push_back(std::move(message));
  } else {
    setError(std::move(message));
  }
}
void AppStore::setPhase(RecordingPhase value) {
  assign(phase_, value, [this] { emit phaseChanged(); });
  showHeldNoticeLater();
}
void AppStore::setText(std::string value) {
  assign(text_, std::move(value), [this] { emit textChanged(); });
}
void AppStore::setRaw(std::string value) {
  assign(raw_, std::move(value), [this] { emit rawChanged(); });
}
void AppStore::setLevels(std::vector<float> value) {
  assign(levels_, std::move(value), [this] { emit levelsChanged(); });
}
void AppStore::setSeconds(double value) {
  assign(seconds_, value, [this] { emit secondsChanged(); });
}
void AppStore::setHistoryFromLedger() {
  ++historyVersion_;
  assign(history_, ledger_.live(), [this] { emit historyChanged(); });
}
void AppStore::setSyncStatus(std::string value) {
  assign(syncStatus_, std::move(value), [this] { emit syncStatusChanged(); });
}
void AppStore::setIsSyncing(bool value) {
  assign(isSyncing_, value, [this] { emit isSyncingChanged(); });
}
void AppStore::setLastSync(std::optional<Date> value) {
  assign(lastSync_, value, [this] { emit lastSyncChanged(); });
}
void AppStore::setDownloadLabel(std::optional<std::string> value) {
  assign(downloadLabel_, std::move(value), [this] { emit downloadLabelChanged(); });
}
void AppStore::setDownloadProgress(double value) {
  assign(downloadProgress_, value, [this] { emit downloadProgressChanged(); });
}
void AppStore::setDownloadMetrics(DownloadProgress value) {
  downloadMetrics_ = std::move(value);
  emit downloadMetricsChanged();
}
void AppStore::setDownloadUpdatedAt(Date value) {
  assign(downloadUpdatedAt_, value, [this] { emit downloadUpdatedAtChanged(); });
}
void AppStore::setDownloadingPackage(std::optional<OfflinePackage> value) {
  assign(downloadingPackage_, value, [this] { emit downloadingPackageChanged(); });
}

// --- derived values --------------------------------------------------------------------

bool AppStore::isReadyToDictate() const {
  return installedSpeech_.contains(preferences_.speechModel) && !downloadLabel_ &&
         phase_ == RecordingPhase::idle;
}

std::string AppStore::localized(std::string_view key) const {
  return orvallo::localized(preferences_.interfaceLanguage, key);
}

std::string AppStore::languageTitle(SpeechLanguage language) const {
  switch (language) {
    case SpeechLanguage::autoDetect:
      return localized(texts::kAutoDetect);
    case SpeechLanguage::cantonese:
      return localized(texts::kCantonese);
    case SpeechLanguage::mandarin:
      return localized(texts::kMandarin);
    default:
      break;
  }
  if (const auto code = whisperCode(language)) {
    const std::string tag(*code);
    icu::UnicodeString name;
    icu::Locale(tag.c_str()).getDisplayLanguage(locale(preferences_.interfaceLanguage), name);
    const std::string title = text::toUtf8(name);
    // ICU hands the code back when it has no name for it.
    if (!title.empty() && title != tag) return title;
  }
  if (language == SpeechLanguage::malay) return "Malay";
  if (language == SpeechLanguage::tamil) return "Tamil";
  return std::string(storedText(language));
}

std::string AppStore::spokenLanguagesSummary() const {
  const SpeechProfile profile = preferences_.speechProfile();
  if (profile.isEmpty()) return localized(texts::kAutoDetect);
  std::string summary;
  for (SpeechLanguage language : profile.languages()) {
    if (!summary.empty()) summary += " + ";
    summary += languageTitle(language);
  }
  return summary;
}

// --- operations ------------------------------------------------------------------------

void AppStore::refreshInstalledModels(std::function<void()> then) {
  using Sets = std::pair<std::set<SpeechModel>, std::set<TextModel>>;
  // The checks read only files below the fixed models root: a thread of their own, so that
  // a long engine operation does not hold back the page.
  std::future<Sets> future = std::async(std::launch::async, [root = engine_->root()] {
    Sets sets;
    for (SpeechModel model : allSpeechModels())
      if (installed_models::isSpeechInstalled(root, model)) sets.first.insert(model);
    for (TextModel model : allTextModels())
      if (installed_models::isTextInstalled(root, model)) sets.second.insert(model);
    return sets;
  });
  await(std::move(future), [this, then = std::move(then)](app::Outcome<Sets> outcome) {
    if (outcome.value) {
      // Replaced whole, never edited.
      assign(installedSpeech_, outcome.value->first, [this] { emit installedSpeechChanged(); });
      assign(installedText_, outcome.value->second, [this] { emit installedTextChanged(); });
    }
    if (then) then();
  });
}

void AppStore::fail(const std::exception_ptr& error) {
  fail(describe(error));
}

void AppStore::fail(const std::string& description) {
  setError(description);
  setPhase(RecordingPhase::idle);
}

std::string AppStore::describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const OrvalloError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

bool AppStore::isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

TaskHandle AppStore::startTask(std::function<void(const TaskHandle&)> body) {
  return app::startMainActorTask(queuedCalls_, std::move(body));
}

bool AppStore::askMainThread(app::QueuedCalls& calls, const std::atomic<bool>& shuttingDown,
                             const std::function<bool()>& test) {
  if (shuttingDown.load()) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  calls.post([answer, test] { answer->set_value(test()); });
  // Waits for the GUI thread, but never past the start of shutdown: the GUI thread may be
  // waiting for this worker then. A dropped call leaves a broken promise: not current.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (shuttingDown.load()) return false;
  try {
    return future.get();
  } catch (...) {
    return false;
  }
}

}  // namespace orvallo
