// AppStore: the one application store of the process. It lives on the GUI thread, holds every
// piece of state the window and the tray show (each published field has a getter and one
// change signal, emitted after the field changed), owns the long-lived workers (the
// correction notebook store, the history sync, the inference engine), and reads and writes
// the application's JSON files: every change is written when it is made.
//
// Threads: the GUI thread never waits on a future. Slow work runs on the engine's and the
// sync's worker threads; FutureWaiters waits for each future on a thread of its own and posts
// the outcome back through QueuedCalls. Callbacks that arrive on other threads (account
// changes, download progress, the engine's language callback) go through `queuedCalls()` as
// well. Nothing that runs on a worker ever waits for the GUI thread, except the history sync's
// currency test, which gives up ("not current") once shutdown has begun, and the dictation
// road before writing assistance, which waits until the polishing phase is shown and gives up
// (cancelled) likewise.
//
// Seams for the operations built on this store (dictation run, corrections and history edits,
// package control, keyboard exchange):
//  - task slots `work`, `syncWork` and `downloadTask`: a TaskHandle each (its stop source
//    cancels the task; whenFinished() runs after its last step). Start tasks with
//    startTask(); await engine futures with await().
//  - fail(): shows a failure in `error` and returns `phase` to idle.
//  - isReadyToDictate(): the readiness test of every dictation trigger.
//  - commitHistoryChange(): the one path of every history change (merge → publish → save →
//    sync); guardHistoryChange() tells whether history may change at all.
//  - the protected setters of the published fields below.
//  - refreshInstalledModels(then): after a download, a switch or a removal.
//  - queuedCalls(): for callbacks on other threads (the engine's onLanguagesDetected,
//    download progress); they must never wait for the GUI thread.
// Later operations are member functions of this class, one source file per group
// (app_store_<group>.cpp beside the ones here), working on the fields declared below.
//
// Texts: `status`, `error` and `syncStatus` hold English interface-text keys, which the pages
// look up; a text made of a fixed part and a description ("Could not save locally: " + what
// failed) is composed here from parts already in the interface language.
//
// Files: a stored settings or dictionary file that cannot be read is moved aside (".unreadable"
// and a time stamp) before the first write that would replace it, or its writes pause with a
// message when it cannot be moved; an unreadable "sync-account.json" pauses sync; an unreadable
// history pauses every history change (guardHistoryChange) until the next start. A
// "preferences.json" that another process replaced is taken in, when the store notices it or
// at the latest before its next write, keeping the changes of both; that read and the write
// hold the lock the driver's commands hold for theirs.
#pragma once

// Qt's `emit` keyword is an empty macro, which would erase AccountChangeSignal::emit from the
// cloud layer's header: take it away while the project headers are read.
#ifdef emit
#undef emit
#define ORVALLO_RESTORE_EMIT
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/app_data_files.h"
#include "app/store/app_page.h"
#include "app/store/main_thread.h"
#include "app/store/sentence_correction_draft.h"
#include "corrections/correction_notebook_store.h"
#include "corrections/remembered_correction.h"
#include "history/cloud/cloud_database.h"
#include "history/cloud/sync_folder_cloud.h"
#include "history/history_cloud_sync.h"
#include "history/history_ledger.h"
#include "inference/engine/dictation.h"
#include "inference/engine/inference_engine.h"
#include "model/app_preferences.h"
#include "model/dictionary_entry.h"
#include "model/speech_language.h"
#include "model/speech_model.h"
#include "model/text_model.h"
#include "model/transcript.h"
#include "packages/download_progress.h"
#include "packages/language_model_match.h"
#include "packages/offline_package.h"
#include "platform/clock.h"
#include "platform/date.h"
#include "platform/uuid.h"

#ifdef ORVALLO_RESTORE_EMIT
#define emit
#undef ORVALLO_RESTORE_EMIT
#endif

#include <QObject>

#include "app/desktop/desktop_integration.h"
#include "app/recorder/audio_recorder.h"
#include "app/recorder/microphone_check.h"

class QTimer;

namespace orvallo {

using app::TaskHandle;

// What the store is built on. Every member left empty takes the application's own.
struct AppStoreEnvironment {
  // The application data folder; empty: appDataDirectory().
  std::filesystem::path dataFolder;
  // Null: InferenceEngine on dataFolder/"Models" with the standard model backends.
  std::unique_ptr<InferenceEngine> engine;
  // Null: a SyncFolderCloud configured by dataFolder/"sync-folder.json".
  std::shared_ptr<cloud::CloudService> cloud;
  std::string cloudContainer = cloud::defaultContainerIdentifier();
  // Null: the system clock.
  Clock* clock = nullptr;
  // Copies the interface language to the app-group defaults. Null: orvallo::save.
  std::function<void(InterfaceLanguage)> saveInterfaceLanguage;
  // Whether the system lists an audio input. Null: MicrophoneAccess::isAuthorized. Asked on a
  // worker thread, except for the first reading at construction and by the recorder's start.
  std::function<bool()> microphoneAuthorized;

  // --- dictation run and delivery ---
  // The recorder's own environment; its microphone check defaults to the one above, its
  // folder to dataFolder/"Recordings" (kRecordingsFolder), private to this instance. Its
  // instance lock also guards the removal of leftover temporary files of the data folder.
  AudioRecorderEnvironment recorder;
  // The desktop backend (shortcut, insertion target, paste). Null: X11 when the GUI runs on
  // xcb outside a Wayland session, else none.
  std::function<std::unique_ptr<desktop::DesktopBackend>()> desktopBackend;
  // Starts a sound-settings program; false when none could be started. Null:
  // MicrophoneAccess::openSettings.
  std::function<bool()> openSoundSettings;
};

class AppStore final : public QObject {
  Q_OBJECT
  // The published fields.
  Q_PROPERTY(bool showCorrectionCenter READ showCorrectionCenter WRITE setShowCorrectionCenter
                 NOTIFY showCorrectionCenterChanged)
  Q_PROPERTY(std::optional<SentenceCorrectionDraft> correctionDraft READ correctionDraft WRITE
                 setCorrectionDraft NOTIFY correctionDraftChanged)
  Q_PROPERTY(bool showSetup READ showSetup WRITE setShowSetup NOTIFY showSetupChanged)
  Q_PROPERTY(bool microphoneAuthorized READ microphoneAuthorized WRITE setMicrophoneAuthorized
                 NOTIFY microphoneAuthorizedChanged)
  Q_PROPERTY(orvallo::AppPage page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(orvallo::AppPreferences preferences READ preferences WRITE setPreferences NOTIFY
                 preferencesChanged)
  Q_PROPERTY(std::vector<DictionaryEntry> dictionary READ dictionary NOTIFY dictionaryChanged)
  Q_PROPERTY(std::vector<Transcript> history READ history NOTIFY historyChanged)
  Q_PROPERTY(orvallo::RecordingPhase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(std::string text READ text NOTIFY textChanged)
  Q_PROPERTY(std::string raw READ raw NOTIFY rawChanged)
  Q_PROPERTY(std::optional<std::string> status READ status WRITE setStatus NOTIFY statusChanged)
  Q_PROPERTY(std::optional<std::string> error READ error WRITE setError NOTIFY errorChanged)
  Q_PROPERTY(std::vector<float> levels READ levels NOTIFY levelsChanged)
  Q_PROPERTY(double seconds READ seconds NOTIFY secondsChanged)
  Q_PROPERTY(
      std::set<SpeechModel> installedSpeech READ installedSpeech NOTIFY installedSpeechChanged)
  Q_PROPERTY(std::set<TextModel> installedText READ installedText NOTIFY installedTextChanged)
  Q_PROPERTY(std::string syncStatus READ syncStatus NOTIFY syncStatusChanged)
  Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
  Q_PROPERTY(std::optional<Date> lastSync READ lastSync NOTIFY lastSyncChanged)
  Q_PROPERTY(
      std::optional<std::string> downloadLabel READ downloadLabel NOTIFY downloadLabelChanged)
  Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
  Q_PROPERTY(
      orvallo::DownloadProgress downloadMetrics READ downloadMetrics NOTIFY downloadMetricsChanged)
  Q_PROPERTY(orvallo::Date downloadUpdatedAt READ downloadUpdatedAt NOTIFY downloadUpdatedAtChanged)
  Q_PROPERTY(std::optional<OfflinePackage> downloadingPackage READ downloadingPackage NOTIFY
                 downloadingPackageChanged)

 public:
  // Reads every file and starts the refresh of the installed models. Never fails: file
  // problems end in defaults, messages and paused saving.
  explicit AppStore(AppStoreEnvironment environment = {}, QObject* parent = nullptr);
  // The quit order: stop the run, stop the download, cancel sync, destroy the sync, wait for
  // the dictation road, then the engine; then wait for the waiting threads. Nothing is saved.
  ~AppStore() override;

  // The application's own environment: every member left at its default, and the store
  // cleans up what an earlier run left in the data folder (interrupted saves, recordings)
  // exactly when this process holds the instance lock (which must outlive the store's
  // construction; null: never).
  static AppStoreEnvironment applicationEnvironment(const SingleInstanceLock* instanceLock);
  // The store of the process, created on first use with applicationEnvironment(instanceLock)
  // and owned by the QCoreApplication (which must exist). Pass the process's instance lock
  // on the first call, after claiming it; later calls get the same store whatever they pass.
  static AppStore& shared(const SingleInstanceLock* instanceLock = nullptr);

  // --- published fields ----------------------------------------------------------------
  bool showCorrectionCenter() const { return showCorrectionCenter_; }
  const std::optional<SentenceCorrectionDraft>& correctionDraft() const { return correctionDraft_; }
  bool showSetup() const { return showSetup_; }
  bool microphoneAuthorized() const { return microphoneAuthorized_; }
  AppPage page() const { return page_; }
  const AppPreferences& preferences() const { return preferences_; }
  const std::vector<DictionaryEntry>& dictionary() const { return dictionary_; }
  const std::vector<Transcript>& history() const { return history_; }
  RecordingPhase phase() const { return phase_; }
  const std::string& text() const { return text_; }
  const std::string& raw() const { return raw_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<float>& levels() const { return levels_; }
  double seconds() const { return seconds_; }
  const std::set<SpeechModel>& installedSpeech() const { return installedSpeech_; }
  const std::set<TextModel>& installedText() const { return installedText_; }
  const std::string& syncStatus() const { return syncStatus_; }
  bool isSyncing() const { return isSyncing_; }
  const std::optional<Date>& lastSync() const { return lastSync_; }
  const std::optional<std::string>& downloadLabel() const { return downloadLabel_; }
  double downloadProgress() const { return downloadProgress_; }
  const DownloadProgress& downloadMetrics() const { return downloadMetrics_; }
  Date downloadUpdatedAt() const { return downloadUpdatedAt_; }
  const std::optional<OfflinePackage>& downloadingPackage() const { return downloadingPackage_; }

  // Assignments the pages make directly.
  void setShowCorrectionCenter(bool value);
  void setCorrectionDraft(std::optional<SentenceCorrectionDraft> value);
  void setShowSetup(bool value);
  void setMicrophoneAuthorized(bool value);
  void setPage(AppPage value);
  // Every assignment runs preferencesDidChange(), also when nothing changed.
  void setPreferences(AppPreferences value);
  void setStatus(std::optional<std::string> value);
  // Whatever empties the banner (no error, no status) while no run is under way lets the next
  // held notice come up (see showHeldNoticeLater()).
  void setError(std::optional<std::string> value);
  // Shows `message` as the error, or holds it while another error shows: a message found at
  // start-up is never lost behind another.
  void notice(std::string message);
  // The user dismissed the message banner: error and status clear, and the next held notice,
  // if any, takes their place at once.
  void dismissMessage();

  // --- unpublished state ---------------------------------------------------------------
  CorrectionNotebookStore& corrections() { return *corrections_; }
  const HistoryLedger& ledger() const { return ledger_; }
  bool historyLoadFailed() const { return historyLoadFailed_; }
  const std::optional<std::string>& syncAccountID() const { return syncAccountID_; }
  InferenceEngine& engine() { return *engine_; }
  HistoryCloudSync& cloudSync() { return *cloud_; }
  const std::shared_ptr<cloud::CloudService>& cloudService() const { return cloudService_; }
  const std::optional<Uuid>& currentID() const { return currentID_; }
  const TaskHandle& work() const { return work_; }
  const TaskHandle& syncWork() const { return syncWork_; }
  const TaskHandle& downloadTask() const { return downloadTask_; }
  // The message of the last package download that failed, until the next one starts; the
  // error shows it while `error` equals it.
  const std::optional<std::string>& downloadFailure() const { return downloadFailure_; }
  const app_files::AppDataFiles& files() const { return files_; }
  Clock& clock() { return *clock_; }

  // --- derived values --------------------------------------------------------------------
  // The selected speech model is installed, no package operation runs and no run is active.
  bool isReadyToDictate() const;
  // The caption of a spoken language in the interface language.
  std::string languageTitle(SpeechLanguage language) const;
  // The captions of the spoken languages joined by " + ", or the "Auto-detect" text.
  std::string spokenLanguagesSummary() const;
  // An interface text in the interface language of the preferences.
  std::string localized(std::string_view key) const;

  // --- operations ------------------------------------------------------------------------
  // Recomputes installedSpeech and installedText off the GUI thread, publishes them, then runs
  // `then` (on the GUI thread).
  void refreshInstalledModels(std::function<void()> then = {});

  // Settings and dictionary.
  void preferencesDidChange();
  void saveSetupVersion(long long version, const std::string& filename);
  void setDictionary(std::vector<DictionaryEntry> entries);
  // Adds, or replaces in place the first entry whose term equals the new one ignoring case.
  // False only for an empty term. True also when the write failed: the entry is in the
  // dictionary in memory and the failure is shown in `error`.
  bool addDictionaryEntry(const DictionaryEntry& entry);
  void removeDictionaryEntry(const Uuid& id);

  // History.
  // Writes the ledger to "history-v2.json" and then removes an earlier "history.json".
  // False without a message while history saving is paused (the history file could not be
  // read at start-up); false with `error` set when the write fails.
  bool saveHistory();
  // Drops from the notebook the rules and reports taken from deleted transcripts.
  void reconcileCorrections();
  // True when history may change. While history saving is paused it shows why in `error`
  // and returns false: callers then leave the ledger alone.
  bool guardHistoryChange();
  // Merges the records into the ledger, publishes `history`, saves, and starts a sync when
  // the save succeeded. Returns whether it saved.
  bool commitHistoryChange(const std::vector<HistoryRecord>& records);

  // Sync runs.
  void syncNow();
  void cancelSync();
  void accountChanged();

  // Failures: `error` = the description (an OrvalloError's message unchanged), phase idle.
  void fail(const std::exception_ptr& error);
  void fail(const std::string& description);
  // The text shown for an exception: an OrvalloError's message, a Cancelled as "Cancelled",
  // any other std::exception's what().
  static std::string describe(const std::exception_ptr& error);
  static bool isCancellation(const std::exception_ptr& error);

  // Starts a task on the GUI thread (as a queued call) and returns its handle.
  TaskHandle startTask(std::function<void(const TaskHandle&)> body);
  // Waits for a future off the GUI thread and runs `onReady(Outcome<T>)` back on it (dropped
  // when the store is gone).
  template <class T, class F>
  void await(std::future<T> future, F onReady) {
    waiters_.await(std::move(future), queuedCalls_, std::move(onReady));
  }
  const std::shared_ptr<app::QueuedCalls>& queuedCalls() const { return queuedCalls_; }

  // --- dictation run, microphone, writing assistance again, delivery ---------------------
  // (app_store_run.cpp and app_store_delivery.cpp)
  AudioRecorder& recorder() { return *recorder_; }
  desktop::DesktopIntegration& desktop() { return *desktop_; }
  // The one dictation trigger: stops a recording and transcribes it, or starts one when
  // ready; shows the offline-packages page when idle but not ready; ignored while busy.
  void toggleDictation();
  // The shortcut's and the recorder's auto-stop callback.
  void hotKeyOrAutoStop() { toggleDictation(); }
  // The recorder's meter callback.
  void meterChanged(float level, double elapsed);
  // Starts the run on an audio file; a recording (deleteAfter) is deleted at its end, an
  // imported clip never.
  void transcribe(const std::filesystem::path& file, bool deleteAfter);
  // The enabled rules of the notebook taken from transcripts still in the history.
  std::vector<RememberedCorrection> activeCorrectionRules();
  // Cancels the recording, run or writing assistance in flight.
  void cancelDictation();
  // The user's edit of the shown text.
  void editText(std::string value);
  // Checks for an audio input again, off the GUI thread; `microphoneAuthorized` follows the
  // answer when it arrives (the activity loop and quick setup's poll).
  void refreshMicrophone();
  // The same when the user asks (there is no prompt on Linux); no input found also shows the
  // refusal message.
  void requestMicrophone();
  // A microphone check is on its way: one runs at a time, and later asks share its answer.
  bool isCheckingMicrophone() const { return microphoneChecks_->isChecking(); }
  // Starts a sound-settings program, else says where to choose an input device.
  void openMicrophoneSettings();
  // Writing assistance once more on the shown text.
  void polishAgain();
  // Delivery of results.
  void copyResult();
  void commitEdit(bool markCorrected);
  void insertResult();
  void openTranscript(const Transcript& transcript);

 signals:
  void showCorrectionCenterChanged();
  void correctionDraftChanged();
  void showSetupChanged();
  void microphoneAuthorizedChanged();
  void pageChanged();
  void preferencesChanged();
  void dictionaryChanged();
  void historyChanged();
  void phaseChanged();
  void textChanged();
  void rawChanged();
  void statusChanged();
  void errorChanged();
  void levelsChanged();
  void secondsChanged();
  void installedSpeechChanged();
  void installedTextChanged();
  void syncStatusChanged();
  void isSyncingChanged();
  void lastSyncChanged();
  void downloadLabelChanged();
  void downloadProgressChanged();
  void downloadMetricsChanged();
  void downloadUpdatedAtChanged();
  void downloadingPackageChanged();
  // The notebook store published a new notebook or message.
  void correctionsChanged();

 protected:
  // Setters of the fields the store's own operations assign.
  void setPhase(RecordingPhase value);
  void setText(std::string value);
  void setRaw(std::string value);
  void setLevels(std::vector<float> value);
  void setSeconds(double value);
  // Publishes the ledger's live transcripts; called after every change of the ledger, which it
  // counts (historyVersion_).
  void setHistoryFromLedger();
  void setSyncStatus(std::string value);
  void setIsSyncing(bool value);
  void setLastSync(std::optional<Date> value);
  void setDownloadLabel(std::optional<std::string> value);
  void setDownloadProgress(double value);
  void setDownloadMetrics(DownloadProgress value);
  void setDownloadUpdatedAt(Date value);
  void setDownloadingPackage(std::optional<OfflinePackage> value);

 private:
  // A settings or dictionary file and what start-up found.
  enum class StoredFile { fine, unreadable };

  void loadFiles();
  void loadHistory();
  // Writes with the reporting rule of the settings files ("Could not save locally: …").
  void persist(const std::function<void()>& write);
  // For preferences.json and dictionary.json: before the first write that would replace an
  // unreadable file, move it aside. False when it could not be moved (the write must wait).
  // Either way the start-up notice about the file (`unreadableText`) has had its answer.
  bool prepareReplacement(StoredFile& state, const char* filename, const char* unreadableText,
                          const char* setAsideText, const char* pausedText);
  // Takes back a start-up notice that no longer holds, shown or held.
  void withdrawNotice(const char* text);
  // Held notices wait for an empty banner on an idle store. The look comes as a queued call,
  // once the store's current step is over: a step that clears the banner and then shows its
  // own message or starts a run (a dictation clears the banner before its phase changes)
  // keeps the notice held, and a run's end with nothing to say brings it up.
  void showHeldNoticeLater();
  void showHeldNotice();
  bool canShowHeldNotice() const;
  // Another process (the driver's `download`) may replace "preferences.json" while the
  // window is open. Watches the data folder and takes such a file in: the keys it changed
  // join the keys this store changed since it last read or wrote the file. A file that no
  // longer decodes is treated as one found unreadable at start-up.
  void watchPreferencesFile();
  void takeInChangedPreferences();
  void preferencesWritten(std::string bytes);
  // Writes the preferences under the lock the driver's commands take too (kPreferencesLockFile),
  // from the read that takes in the file's news to the rename. The GUI thread only tries the
  // lock for a few milliseconds; while another process holds it, the write is tried again from
  // the event loop (preferencesRetry_), and the change meanwhile stays the store's.
  void savePreferences();
  // At the end: a change still waiting for the lock waits a little longer, then is merged with
  // the file and written without telling anyone.
  void writeWaitingPreferences();

  // One sync run, in steps; each continues on the GUI thread.
  void syncTask(const TaskHandle& task, Uuid generation, std::vector<HistoryRecord> records);
  void syncWithAccount(const TaskHandle& task, Uuid generation, std::vector<HistoryRecord> records,
                       const std::string& account);
  void applySyncResult(const TaskHandle& task, Uuid generation,
                       HistoryCloudSync::SyncResult result);
  // What a run tells besides its records.
  struct SyncReport {
    int skippedRecords = 0;
    int historyFullRecords = 0;
    // Changes made here while the run was away are in the ledger but not uploaded yet.
    bool localChanges = false;
  };
  // The history a run leaves, made ready off the GUI thread (app_store_sync.cpp).
  struct SyncedHistory;
  static SyncedHistory makeSyncedHistory(std::vector<HistoryRecord> records,
                                         std::vector<HistoryRecord> changes,
                                         const std::stop_token& stop);
  // Merges `changes` into the run's records, and encodes the result, on a thread of its own.
  void prepareSyncedHistory(const TaskHandle& task, Uuid generation,
                            std::vector<HistoryRecord> records, std::vector<HistoryRecord> changes,
                            SyncReport report);
  void takeInSyncedHistory(const TaskHandle& task, Uuid generation, SyncedHistory history,
                           SyncReport report);
  void syncSaved(const TaskHandle& task, Uuid generation, SyncReport report,
                 std::uint64_t historyVersion, const std::exception_ptr& error);
  void reportSync(const TaskHandle& task, Uuid generation, SyncReport report);
  void syncFailed(const TaskHandle& task, Uuid generation, const std::exception_ptr& error);
  void finishSync(const TaskHandle& task, Uuid generation);
  bool syncIsCurrent(Uuid generation) const;
  // A worker's hop to the GUI thread (the history sync's, the dictation road's polishing step);
  // the sync's worker may outlive the store (a call stuck at quit), so it uses only what it is
  // handed.
  static bool askMainThread(app::QueuedCalls& calls, const std::atomic<bool>& shuttingDown,
                            const std::function<bool()>& test);

  // --- dictation run (app_store_run.cpp) ---
  struct DictationRun;
  void setUpDictation(AppStoreEnvironment& environment);
  void recordingTask(const TaskHandle& task);
  void runDecoded(const std::shared_ptr<DictationRun>& run,
                  app::Outcome<std::vector<float>> decoded);
  // The road's request from the run's settings, its callbacks to the store, and its start.
  static DictationRequest roadRequest(const DictationRun& run, std::vector<float> samples);
  void connectRoad(DictationRequest& request, const std::shared_ptr<DictationRun>& run);
  void startRoad(const std::shared_ptr<DictationRun>& run, DictationRequest request);
  void runDrafted(const std::shared_ptr<DictationRun>& run, const DictationDraft& draft);
  void runDictated(const std::shared_ptr<DictationRun>& run, app::Outcome<DictationResult> outcome);
  void saveRunTranscript(const Transcript& transcript);
  void finishRun(const std::shared_ptr<DictationRun>& run);
  void runFailed(const std::shared_ptr<DictationRun>& run, const std::exception_ptr& error);
  void finishAudioFile(const std::shared_ptr<DictationRun>& run);

  // Declared first so that the workers below are stopped while they still exist.
  std::shared_ptr<app::QueuedCalls> queuedCalls_;
  std::shared_ptr<std::atomic<bool>> shuttingDown_;
  app::FutureWaiters waiters_;
  // The threads that wait for a dictation road, which uses the engine: joined before the
  // engine goes.
  app::FutureWaiters roadWaiters_;

  app_files::AppDataFiles files_;
  Clock* clock_;
  std::function<void(InterfaceLanguage)> saveInterfaceLanguage_;

  std::unique_ptr<CorrectionNotebookStore> corrections_;
  bool showCorrectionCenter_ = false;
  std::optional<SentenceCorrectionDraft> correctionDraft_;
  bool showSetup_ = false;
  bool microphoneAuthorized_ = false;
  AppPage page_ = AppPage::dictate;
  AppPreferences preferences_;
  std::vector<DictionaryEntry> dictionary_;
  std::vector<Transcript> history_;
  RecordingPhase phase_ = RecordingPhase::idle;
  std::string text_;
  std::string raw_;
  std::optional<std::string> status_;
  std::optional<std::string> error_;
  std::vector<std::string> heldNotices_;  // oldest first
  bool heldNoticeLookPosted_ = false;
  std::vector<float> levels_ = std::vector<float>(48, 0.08f);
  double seconds_ = 0;
  std::set<SpeechModel> installedSpeech_;
  std::set<TextModel> installedText_;
  std::string syncStatus_;
  bool isSyncing_ = false;
  std::optional<Date> lastSync_;
  HistoryLedger ledger_;
  bool historyLoadFailed_ = false;
  // Counts the ledger's changes; the version whose file is in place, if any.
  std::uint64_t historyVersion_ = 0;
  std::optional<std::uint64_t> savedHistoryVersion_;
  // The writes of "history-v2.json": the GUI thread's, and the one of a sync run, which a
  // thread of its own makes. Each write is numbered on the GUI thread when it is asked for, and
  // its file goes in place only if no later write's file is there already: an older ledger
  // never replaces a newer one, whichever write ends first.
  struct HistoryWrites {
    std::mutex mutex;
    std::uint64_t inPlace = 0;  // the number of the write whose file is in place
  };
  std::shared_ptr<HistoryWrites> historyWrites_ = std::make_shared<HistoryWrites>();
  std::uint64_t historyWriteCount_ = 0;
  static void writeHistoryFile(HistoryWrites& writes, const app_files::AppDataFiles& files,
                               std::string_view text, std::uint64_t number);
  // Writes `ledger` as the history file now, numbered. Throws as the file writes do.
  void writeHistory(const HistoryLedger& ledger);
  bool historySaved() const { return savedHistoryVersion_ == historyVersion_; }
  void removeLegacyHistory();
  std::shared_ptr<cloud::CloudService> cloudService_;
  std::unique_ptr<HistoryCloudSync> cloud_;
  TaskHandle syncWork_;
  Uuid syncGeneration_;
  int accountObserver_ = 0;
  std::optional<std::string> syncAccountID_;
  std::optional<std::string> downloadLabel_;
  double downloadProgress_ = 0;
  DownloadProgress downloadMetrics_;
  Date downloadUpdatedAt_;
  std::unique_ptr<InferenceEngine> engine_;
  TaskHandle work_;
  TaskHandle downloadTask_;
  Uuid downloadGeneration_;
  std::optional<Uuid> currentID_;
  std::optional<OfflinePackage> downloadingPackage_;
  std::optional<std::string> downloadFailure_;

  // "preferences.json" as last read or written here (none: absent), and the preferences
  // it then held (the defaults when it was absent or unreadable), all keys.
  std::optional<std::string> preferencesText_;
  Json preferencesBase_;
  // Runs while a change waits for the preferences lock.
  QTimer* preferencesRetry_ = nullptr;

  // Mended faults of the stored files.
  StoredFile preferencesFile_ = StoredFile::fine;
  StoredFile dictionaryFile_ = StoredFile::fine;
  bool syncAccountUnreadable_ = false;
  bool legacyRemovalReported_ = false;
  std::size_t notebookObserver_ = 0;

  // ---- Corrections, history edits and package control ----------------------------------
  // (app_store_corrections.cpp, app_store_packages.cpp)
 public:
  // Opens the sentence-correction sheet for the transcript, or for the dictation page's
  // result when none is given. Nothing while a run is busy or there is nothing to correct.
  void beginSentenceCorrection(std::optional<Transcript> transcript = std::nullopt);
  // Saves the corrected sentence as a new revision of the draft's transcript.
  bool saveSentenceCorrection(const SentenceCorrectionDraft& draft, const std::string& sentence);
  // Adds a wording rule, or replaces the rule with its id; `text` must contain the preferred
  // wording.
  bool rememberCorrection(const RememberedCorrection& rule, const std::string& text);
  bool saveCorrectionReport(const CorrectionReport& report);
  // Puts the text, untrimmed, on the clipboard; nothing for a blank text.
  void copyText(const std::string& text);
  // Tombstones every transcript (and removes the keyboard's pending result) or one.
  void clearHistory();
  void deleteTranscript(const Uuid& id);

  // The models a package means for the spoken languages of the preferences on this machine.
  LanguageModelMatch packageMatch(OfflinePackage package) const;
  bool speechModelUpgradeAvailable() const;
  bool isPackageInstalled(OfflinePackage package) const;
  bool isSelectedPackageInstalled() const;
  // Refuses, switches to the installed package or downloads it.
  void choosePackage(OfflinePackage package);
  void switchPackage(OfflinePackage package);
  // From any thread: applies the report on the GUI thread while `generation` is current.
  void applyDownloadProgress(const DownloadProgress& progress, Uuid generation);
  // Pause: stops the running download; its files stay for the next choice.
  void pauseDownload();
  void removeDownloads();
  const Uuid& downloadGeneration() const { return downloadGeneration_; }

 private:
  void startPackageDownload(OfflinePackage package, LanguageModelMatch match);
  void packageInstalled(const TaskHandle& task, const LanguageModelMatch& match);
  void packageDownloadFailed(const TaskHandle& task, const std::exception_ptr& error);
  // What the user reads about a failed download: the hub's address, where it came from and
  // the cause, in the interface language around them.
  std::string downloadFailureMessage(const std::exception_ptr& error) const;
  // Unloads, refreshes the installed sets, then finishPackageDownload.
  void endPackageDownload(const TaskHandle& task);
  void finishPackageDownload();
  void receiveDownloadProgress(const DownloadProgress& progress, Uuid generation);
  // ---- end of corrections, history edits and package control ---------------------------

  // ---- Sync folder (app_store_sync_folder.cpp) -------------------------------------------
 public:
  // The folder choice is asked about before anything changes when the chosen folder's account
  // differs from the one this history is bound to ("sync-account.json").
  struct SyncRebindQuestion {
    std::filesystem::path folder;
    std::optional<std::string> folderAccount;  // none: the folder has no account yet
    friend bool operator==(const SyncRebindQuestion&, const SyncRebindQuestion&) = default;
  };

  // True when history syncs through a folder (the user's cloud service is a SyncFolderCloud).
  bool usesSyncFolder() const;
  // The chosen folder and an interface-text key saying what state its account is in.
  const std::optional<std::filesystem::path>& syncFolder() const { return syncFolder_; }
  const std::string& syncFolderStatus() const { return syncFolderStatus_; }
  // A folder operation is running; the folder controls wait for it.
  bool syncFolderBusy() const { return syncFolderBusy_; }
  const std::optional<SyncRebindQuestion>& syncRebindQuestion() const {
    return syncRebindQuestion_;
  }

  // Reads the chosen folder and its account state again (off the GUI thread).
  void refreshSyncFolder();
  // Uses `folder` for sync and sets up its account there, or joins the account another
  // computer made in it. Asks first (syncRebindQuestion) when that account is not the one
  // the history is bound to.
  void chooseSyncFolder(const std::filesystem::path& folder);
  // The answer to syncRebindQuestion: yes chooses the folder and binds the history to its
  // account; no changes nothing.
  void answerSyncRebind(bool syncWithFolder);
  // Syncs through no folder from now on; the folder and the binding stay as they are.
  void stopUsingSyncFolder();

 signals:
  void syncFolderChanged();
  void syncRebindQuestionChanged();

 private:
  cloud::SyncFolderCloud* folderCloud() const;
  void useSyncFolder(const std::filesystem::path& folder, bool bind);
  void syncFolderFailed(const std::exception_ptr& error);
  void setSyncFolderState(std::optional<std::filesystem::path> folder, std::string status);
  void setSyncFolderBusy(bool value);
  void setSyncRebindQuestion(std::optional<SyncRebindQuestion> value);

  std::string cloudContainer_;
  std::optional<std::filesystem::path> syncFolder_;
  std::string syncFolderStatus_;
  bool syncFolderBusy_ = false;
  std::optional<SyncRebindQuestion> syncRebindQuestion_;
  // ---- end of sync folder ----------------------------------------------------------------

  // --- dictation run ---
  std::unique_ptr<AudioRecorder> recorder_;
  desktop::DesktopIntegration* desktop_ = nullptr;  // a child of the store
  std::function<bool()> microphoneCheck_;
  // microphoneCheck_ asked on a worker thread (joined when the store goes).
  std::unique_ptr<MicrophoneCheck> microphoneChecks_;
  std::function<bool()> openSoundSettings_;
  // The last task that ended because it was cancelled (tells a real cancel from a late one).
  TaskHandle endedByCancel_;
};

}  // namespace orvallo
