// AppStore: the dictation run, from the trigger to a finished transcript on screen and in the
// history; the microphone checks; writing assistance again.
//
// A run is a chain of GUI-thread steps on one TaskHandle (stored in `work`): decode the file
// on a thread of its own, screen the samples, then the library's dictation road (dictate())
// on a thread of its own: recognition, wording rules and dictionary, writing assistance and
// the judging of its edit. The road hands its draft to the GUI thread, which shows and saves
// it, and shows the polishing phase before the text model is asked; its result comes back to
// the GUI thread, which shows it, saves again, releases the models and cleans up the file.
// Cancellation is cooperative: the run looks at its stop token after decoding, the road after
// recognition, after writing assistance and at its end, and the run once more before the
// finish; the engine sees the same token between its own work items.
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <future>
#include <iostream>

#include "app/recorder/microphone_access.h"
#include "app/recorder/recorder_texts.h"
#include "app/store/app_store.h"
#include "app/store/run_texts.h"
#include "corrections/correction_loop.h"
#include "inference/audio/audio_file.h"
#include "inference/engine/dictation.h"
#include "model/orvallo_error.h"
#include "platform/errors.h"

namespace orvallo {

namespace texts = run_texts;

namespace {

// The longest clip a run takes: 121.0 s (exactly 121.0 passes).
constexpr std::size_t kMaxSamples = 121 * audio::kSampleRate;
constexpr float kLowestBar = 0.04f;

// Decodes at most the longest clip the run takes; a longer one is the length screen's
// failure, whatever its header says.
std::vector<float> loadSamples(const std::filesystem::path& file) {
  try {
    return audio::decodeAudioFile(file, {}, kMaxSamples);
  } catch (const audio::AudioTooLongError&) {
    throw OrvalloError(texts::kClipTooLong);
  } catch (const audio::NotAudioFileError&) {
    throw OrvalloError(texts::kNotAudioFile);
  }
}

}  // namespace

// What a run fixed when it started, and what it derived on the way.
struct AppStore::DictationRun {
  TaskHandle task;
  std::filesystem::path file;
  bool deleteAfter = false;
  AppPreferences preferences;
  std::vector<DictionaryEntry> dictionary;
  std::vector<RememberedCorrection> rules;
  Date started;
  std::size_t sampleCount = 0;
  Transcript transcript;
};

void AppStore::setUpDictation(AppStoreEnvironment& environment) {
  microphoneCheck_ = environment.microphoneAuthorized
                         ? environment.microphoneAuthorized
                         : std::function<bool()>([] { return MicrophoneAccess::isAuthorized(); });
  microphoneChecks_ = std::make_unique<MicrophoneCheck>(microphoneCheck_);
  openSoundSettings_ = environment.openSoundSettings
                           ? std::move(environment.openSoundSettings)
                           : std::function<bool()>([] { return MicrophoneAccess::openSettings(); });

  AudioRecorderEnvironment recorderEnvironment = std::move(environment.recorder);
  if (recorderEnvironment.temporaryFolder.empty()) {
    // A folder of this data folder's own: another instance (another data folder) never
    // takes its recordings for leftovers. A failure shows when a recording starts.
    recorderEnvironment.temporaryFolder = files_.location(app_files::kRecordingsFolder);
    try {
      files::createDirectories(recorderEnvironment.temporaryFolder);
    } catch (const FileError&) {
    }
    files::makeFolderPrivate(recorderEnvironment.temporaryFolder);
  }
  if (!recorderEnvironment.microphoneAuthorized)
    recorderEnvironment.microphoneAuthorized = microphoneCheck_;
  recorder_ = std::make_unique<AudioRecorder>(std::move(recorderEnvironment));
  QPointer<AppStore> self(this);
  recorder_->onMeter = [self](float level, double elapsed) {
    if (self) self->meterChanged(level, elapsed);
  };
  recorder_->onAutoStop = [self] {
    if (self) self->hotKeyOrAutoStop();
  };

  std::unique_ptr<desktop::DesktopBackend> backend =
      environment.desktopBackend
          ? environment.desktopBackend()
          : desktop::createDesktopBackend(QGuiApplication::platformName().toStdString(),
                                          desktop::isWaylandSession());
  desktop_ = new desktop::DesktopIntegration(std::move(backend), this);
  desktop_->setLocalizer([this](std::string_view key) { return localized(key); });
  desktop_->onHotKey = [self] {
    if (self) self->hotKeyOrAutoStop();
  };
  // A message about unreadable files found at start-up stays in front; these wait their turn,
  // and so does any message shown when the desktop answers later.
  desktop_->onShortcutMessage = [self](const std::string& message) {
    if (self) self->notice(message);
  };
  if (auto message = desktop_->registerShortcut()) notice(*message);
}

// --- the trigger and the recording ------------------------------------------------------

void AppStore::toggleDictation() {
  if (phase_ == RecordingPhase::recording) {
    std::filesystem::path file;
    try {
      file = recorder_->stop();
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    transcribe(file, true);
    return;
  }
  if (!isReadyToDictate()) {
    // Idle but no speech model or a package operation running: show where to fix it. A
    // trigger during a busy run is ignored.
    if (phase_ == RecordingPhase::idle) setPage(AppPage::models);
    return;
  }
  desktop_->rememberTarget();
  setPage(AppPage::dictate);
  setError(std::nullopt);
  setStatus(std::nullopt);
  setSeconds(0);
  setPhase(RecordingPhase::requestingPermission);
  work_ = startTask([this](const TaskHandle& task) { recordingTask(task); });
}

void AppStore::recordingTask(const TaskHandle& task) {
  recorder_->autoStop = preferences_.stopOnSilence;
  try {
    recorder_->start();
  } catch (...) {
    if (task->isCancelled()) {
      endedByCancel_ = task;
    } else {
      fail(std::current_exception());
    }
    task->finish();
    return;
  }
  if (task->isCancelled()) {
    recorder_->cancel();
    endedByCancel_ = task;
  } else {
    setPhase(RecordingPhase::recording);
  }
  task->finish();
}

void AppStore::meterChanged(float level, double elapsed) {
  setSeconds(elapsed);
  std::vector<float> levels = levels_;
  if (!levels.empty()) levels.erase(levels.begin());
  levels.push_back(std::max(level, kLowestBar));
  setLevels(std::move(levels));
}

// --- the run ----------------------------------------------------------------------------

std::vector<RememberedCorrection> AppStore::activeCorrectionRules() {
  if (!corrections_->loaded()) corrections_->load();
  std::vector<RememberedCorrection> active;
  for (const RememberedCorrection& rule : corrections_->notebook().rules) {
    if (!rule.enabled) continue;
    const bool fromHistory =
        std::any_of(history_.begin(), history_.end(),
                    [&](const Transcript& t) { return t.id == rule.sourceID; });
    if (fromHistory) active.push_back(rule);
  }
  return active;
}

void AppStore::transcribe(const std::filesystem::path& file, bool deleteAfter) {
  setPhase(RecordingPhase::transcribing);
  setError(std::nullopt);
  setStatus(std::nullopt);
  setRaw({});
  setText({});
  currentID_.reset();

  auto run = std::make_shared<DictationRun>();
  run->file = file;
  run->deleteAfter = deleteAfter;
  run->preferences = preferences_;
  run->dictionary = dictionary_;
  run->rules = activeCorrectionRules();
  work_ = startTask([this, run](const TaskHandle& task) {
    run->task = task;
    run->started = clock_->now();
    // Decoding runs on a thread of its own and is not interrupted by a cancel; the run
    // stops at the check that follows it.
    await(std::async(std::launch::async, [file = run->file] { return loadSamples(file); }),
          [this, run](app::Outcome<std::vector<float>> decoded) {
            runDecoded(run, std::move(decoded));
          });
  });
}

void AppStore::runDecoded(const std::shared_ptr<DictationRun>& run,
                          app::Outcome<std::vector<float>> decoded) {
  try {
    if (decoded.error) std::rethrow_exception(decoded.error);
    throwIfCancelled(run->task->stopToken());
    std::vector<float>& samples = *decoded.value;
    screenSamples(samples);
    run->sampleCount = samples.size();
    const AppPreferences& p = run->preferences;
    if (p.detectLanguagesFirst && !isQwenSpeech(p.speechModel))
      setPhase(RecordingPhase::detectingLanguages);
    DictationRequest request = roadRequest(*run, std::move(samples));
    connectRoad(request, run);
    startRoad(run, std::move(request));
  } catch (...) {
    runFailed(run, std::current_exception());
  }
}

DictationRequest AppStore::roadRequest(const DictationRun& run, std::vector<float> samples) {
  const AppPreferences& p = run.preferences;
  DictationRequest request;
  TranscriptionRequest& recognition = request.transcription;
  recognition.samples = std::move(samples);
  recognition.model = p.speechModel;
  recognition.language = SpeechLanguage::autoDetect;  // the profile governs
  recognition.dictionary = run.dictionary;
  recognition.backgroundSafe = false;
  recognition.profile = p.speechProfile();
  recognition.region = p.languageRegion;
  recognition.detectLanguagesFirst = p.detectLanguagesFirst;
  request.mode = p.mode;
  request.polishEnabled = p.polishEnabled;
  request.textModel = p.textModel;
  request.rules = run.rules;
  return request;
}

// The road calls these on its own thread (onLanguagesDetected on the engine's). Each reaches
// the store only through a call posted to the GUI thread: the store's destructor closes
// queuedCalls_ before anything else goes, which drops such calls, and it joins the road (and
// the engine) before its members are destroyed, so a captured `this` is never used on a store
// that is gone.
void AppStore::connectRoad(DictationRequest& request, const std::shared_ptr<DictationRun>& run) {
  // Once the languages are settled; never waits for the GUI thread.
  request.transcription.onLanguagesDetected = [calls = queuedCalls_,
                                               this](const std::vector<std::string>&) {
    calls->post([this] {
      if (phase_ == RecordingPhase::detectingLanguages) setPhase(RecordingPhase::transcribing);
    });
  };
  // The draft is shown and saved on the GUI thread; the road waits until that and the
  // polishing phase are on screen before it asks the text model, so an edit the user makes
  // from then on is an edit made during polishing.
  request.onDraft = [calls = queuedCalls_, this, run](const DictationDraft& draft) {
    calls->post([this, run, draft] { runDrafted(run, draft); });
  };
  request.onPolishing = [calls = queuedCalls_, shuttingDown = shuttingDown_, this, run] {
    const bool shown = askMainThread(*calls, *shuttingDown, [this, run] {
      if (run->task->isCancelled()) return false;
      setPhase(RecordingPhase::polishing);
      return true;
    });
    // Cancelled meanwhile, or the store is shutting down.
    if (!shown) throw Cancelled();
  };
}

void AppStore::startRoad(const std::shared_ptr<DictationRun>& run, DictationRequest request) {
  // The road runs on a thread of its own: it waits for the engine's futures in turn.
  roadWaiters_.await(
      std::async(std::launch::async,
                 [engine = engine_.get(), request = std::move(request),
                  stop = run->task->stopToken()] { return dictate(*engine, request, stop); }),
      queuedCalls_,
      [this, run](app::Outcome<DictationResult> result) { runDictated(run, std::move(result)); });
}

void AppStore::runDrafted(const std::shared_ptr<DictationRun>& run, const DictationDraft& draft) {
  // A run cancelled since recognition shows nothing more; the road stops at its next check.
  if (run->task->isCancelled()) return;
  setRaw(draft.raw);
  setText(draft.text);
  const AppPreferences& p = run->preferences;
  const Date now = clock_->now();
  run->transcript = Transcript::create(
      raw_, text_, p.mode, static_cast<double>(run->sampleCount) / audio::kSampleRate,
      now.secondsSinceReferenceDate - run->started.secondsSinceReferenceDate, now);
  run->transcript.appliedCorrectionIDs = draft.appliedIDs;
  currentID_ = run->transcript.id;

  // First save point.
  if (preferences_.keepHistory) saveRunTranscript(run->transcript);
}

void AppStore::runDictated(const std::shared_ptr<DictationRun>& run,
                           app::Outcome<DictationResult> outcome) {
  try {
    if (outcome.error) std::rethrow_exception(outcome.error);
    throwIfCancelled(run->task->stopToken());
    const DictationResult& result = *outcome.value;
    // The user sees the road's general note; what failed goes to standard error.
    if (result.assistanceFailure)
      std::cerr << "orvallo: writing assistance failed: " << *result.assistanceFailure << std::endl;
    if (result.assistance == DictationResult::Assistance::judged) {
      // The user changed the shown text while the edit was being made: their text wins, and
      // the verdict on an edit of the draft does not apply to it.
      if (text_ == result.draft.text) {
        setText(result.text);
        if (result.status) setStatus(result.status);
      }
    } else if (result.status) {
      setStatus(result.status);
    }
    finishRun(run);
  } catch (...) {
    runFailed(run, std::current_exception());
  }
}

void AppStore::saveRunTranscript(const Transcript& transcript) {
  // A failed save shows its own message; the run goes on.
  commitHistoryChange({HistoryRecord(transcript, clock_->now())});
}

void AppStore::finishRun(const std::shared_ptr<DictationRun>& run) {
  run->transcript.text = text_;
  run->transcript.firstOutput = text_;
  run->transcript.processingSeconds =
      clock_->now().secondsSinceReferenceDate - run->started.secondsSinceReferenceDate;
  // Second save point: also when history was switched off after the first one saved it.
  const Uuid id = run->transcript.id;
  const bool saved = std::any_of(history_.begin(), history_.end(),
                                 [&](const Transcript& t) { return t.id == id; });
  if (preferences_.keepHistory || saved) saveRunTranscript(run->transcript);
  setPhase(RecordingPhase::idle);
  await(engine_->unloadAll(), [this, run](app::Outcome<void>) {
    finishAudioFile(run);
    run->task->finish();
  });
}

void AppStore::runFailed(const std::shared_ptr<DictationRun>& run,
                         const std::exception_ptr& error) {
  // A cancellation shows nothing: the cancel task sets the phase and the status.
  if (isCancellation(error)) {
    endedByCancel_ = run->task;
  } else {
    fail(error);
  }
  await(engine_->unloadAll(), [this, run](app::Outcome<void>) {
    finishAudioFile(run);
    run->task->finish();
  });
}

void AppStore::finishAudioFile(const std::shared_ptr<DictationRun>& run) {
  if (!run->deleteAfter) return;
  std::error_code ignored;
  std::filesystem::remove(run->file, ignored);
}

// --- cancellation -----------------------------------------------------------------------

void AppStore::cancelDictation() {
  const TaskHandle previous = work_;
  if (previous) previous->cancel();
  const bool droppedRecording = recorder_->isRecording();
  recorder_->cancel();
  work_ = startTask([this, previous, droppedRecording](const TaskHandle& task) {
    auto afterPrevious = [this, task, previous, droppedRecording] {
      await(engine_->unloadAll(), [this, task, previous, droppedRecording](app::Outcome<void>) {
        setPhase(RecordingPhase::idle);
        // Only when something was really stopped: a run that had passed its last check
        // keeps its result and its own status.
        const bool stopped = droppedRecording || (previous && endedByCancel_ == previous);
        if (stopped) setStatus(std::string(texts::kCancelled));
        task->finish();
      });
    };
    if (previous) {
      previous->whenFinished(afterPrevious);
    } else {
      afterPrevious();
    }
  });
}

void AppStore::editText(std::string value) {
  setText(std::move(value));
}

// --- microphone -------------------------------------------------------------------------

void AppStore::refreshMicrophone() {
  microphoneChecks_->ask([this](bool listed) { setMicrophoneAuthorized(listed); });
}

void AppStore::requestMicrophone() {
  microphoneChecks_->ask([this](bool listed) {
    setMicrophoneAuthorized(listed);
    if (!listed) setError(std::string(recorder_texts::kMicrophoneRefused));
  });
}

void AppStore::openMicrophoneSettings() {
  if (!openSoundSettings_()) setStatus(std::string(recorder_texts::kChooseInputDevice));
}

// --- writing assistance again -----------------------------------------------------------

void AppStore::polishAgain() {
  if (phase_ != RecordingPhase::idle || !installedText_.contains(preferences_.textModel) ||
      text_.empty())
    return;
  const AppPreferences p = preferences_;
  const std::vector<DictionaryEntry> dictionary = dictionary_;
  const std::vector<RememberedCorrection> rules = activeCorrectionRules();
  const std::string input = correction_loop::apply(text_, rules, p.mode, true).text;
  const std::string shown = text_;
  setPhase(RecordingPhase::polishing);
  setError(std::nullopt);

  work_ = startTask([this, p, dictionary, rules, input, shown](const TaskHandle& task) {
    const WritingMode mode = p.mode == WritingMode::verbatim ? WritingMode::punctuate : p.mode;
    const SpeechProfile profile = p.speechProfile();
    await(engine_->polish(input, mode, dictionary, p.textModel, profile, task->stopToken()),
          [this, task, rules, input, shown, mode, profile](app::Outcome<std::string> result) {
            if (result.error) {
              if (isCancellation(result.error)) {
                endedByCancel_ = task;
              } else {
                setError(describe(result.error));
              }
            } else if (task->isCancelled()) {
              endedByCancel_ = task;
            } else if (text_ != shown) {
              // The user changed the text meanwhile: their text stays.
            } else {
              // Verbatim text is edited in punctuate mode, and judged as such.
              EditVerdict verdict = judgeEdit(input, *result.value, rules, mode, profile);
              if (verdict.accepted) {
                setText(*result.value);
                commitEdit(false);
              }
              if (verdict.status) setStatus(std::move(verdict.status));
            }
            await(engine_->unloadAll(), [this, task](app::Outcome<void>) {
              setPhase(RecordingPhase::idle);
              task->finish();
            });
          });
  });
}

}  // namespace orvallo
