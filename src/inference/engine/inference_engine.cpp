#include "inference/engine/inference_engine.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>

#include "model/orvallo_error.h"
#include "packages/installed_models.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace orvallo {
namespace {

constexpr const char* kNotInstalled = InferenceEngine::kNotInstalledMessage;

}  // namespace

InferenceEngine::InferenceEngine()
    : InferenceEngine(installed_models::defaultModelsRoot(), ModelBackends::standard()) {}

// What the install threads share with the engine: the engine while it takes work from them.
// The engine clears it at its end; from then on a thread's call to it fails with Cancelled.
struct InferenceEngine::InstallLink {
  std::mutex mutex;
  InferenceEngine* engine = nullptr;

  // Runs `job(engine)` on the engine's executor and waits for it. A job queued before the
  // engine's end still runs: the executor drains its queue while the engine's state lives.
  template <class F>
  auto onEngine(F job) {
    std::future<std::invoke_result_t<F&, InferenceEngine&>> result;
    {
      std::lock_guard lock(mutex);
      if (engine == nullptr) throw Cancelled();
      result = engine->executor_.submit([job = std::move(job), e = engine] { return job(*e); });
    }
    return result.get();
  }
};

// How one install thread ends: its promise is settled once, by the thread or by the engine
// giving up on it, and `ended` tells the engine the thread is done.
struct InferenceEngine::InstallEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool settled = false;
  std::promise<void> promise;

  void settle(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (settled) return;
    settled = true;
    if (error)
      promise.set_exception(error);
    else
      promise.set_value();
  }
};

InferenceEngine::InferenceEngine(std::filesystem::path root, ModelBackends backends)
    : root_(std::move(root)),
      backends_(std::move(backends)),
      installLink_(std::make_shared<InstallLink>()) {
  installLink_->engine = this;
}

InferenceEngine::~InferenceEngine() {
  std::vector<InstallThread> installs;
  {
    std::lock_guard lock(installsMutex_);
    installs.swap(installs_);
  }
  for (InstallThread& install : installs) install.thread.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + kInstallStopWait;
  for (InstallThread& install : installs) {
    std::unique_lock lock(install.end->mutex);
    if (install.end->changed.wait_until(lock, deadline, [&] { return install.end->ended; })) {
      lock.unlock();
      install.thread.join();
      continue;
    }
    lock.unlock();
    // Stuck where no cancellation reaches: its caller hears of the end now, and the thread
    // finds the link closed if it ever comes back.
    install.end->settle(std::make_exception_ptr(Cancelled()));
    install.thread.detach();
  }
  std::lock_guard lock(installLink_->mutex);
  installLink_->engine = nullptr;
}

std::filesystem::path InferenceEngine::manifestPath(SpeechModel model) const {
  return installed_models::manifestPath(root_, model);
}

std::filesystem::path InferenceEngine::textModelDirectory(TextModel model) const {
  return root_ / "models" / std::string(repository(model));
}

std::filesystem::path InferenceEngine::textReadyMarkerPath(TextModel model) const {
  return installed_models::textReadyMarkerPath(root_, model);
}

std::filesystem::path InferenceEngine::speechTokenizerDirectory(SpeechModel model) const {
  return root_ / "models" / std::string(tokenizerRepository(model));
}

// The manifest holds one JSON string: the model folder relative to the root.
std::string InferenceEngine::readManifest(SpeechModel model) const {
  const auto read = files::readFile(manifestPath(model));
  if (read.status != files::ReadStatus::ok) {
    throw FileError(read.status == files::ReadStatus::absent
                        ? std::make_error_code(std::errc::no_such_file_or_directory)
                        : read.error,
                    manifestPath(model), "Could not read the speech model manifest");
  }
  const Json value = json::parse(read.data);
  return json::asString(value, "speech model manifest");
}

bool InferenceEngine::isSpeechInstalled(SpeechModel model) const {
  return installed_models::isSpeechInstalled(root_, model);
}

bool InferenceEngine::isTextInstalled(TextModel model) const {
  return installed_models::isTextInstalled(root_, model);
}

int InferenceEngine::maxNewTokens(std::string_view text) {
  const auto characters = static_cast<int64_t>(text::characterCount(text));
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(2 * characters, 256), 2048));
}

std::future<void> InferenceEngine::install(std::optional<SpeechModel> speech,
                                           std::optional<TextModel> text,
                                           DownloadProgressCallback progress,
                                           std::stop_token stop) {
  // The download runs on a thread of its own so that it never holds up the engine's queue;
  // the checks before it and the files written after it run on the engine's worker.
  auto end = std::make_shared<InstallEnd>();
  std::future<void> result = end->promise.get_future();
  std::lock_guard lock(installsMutex_);
  // Threads that have ended are joined here, so that the list stays short.
  std::erase_if(installs_, [](InstallThread& install) {
    {
      std::lock_guard ended(install.end->mutex);
      if (!install.end->ended) return false;
    }
    install.thread.join();
    return true;
  });
  std::jthread thread([link = installLink_, download = backends_.download, root = root_, speech,
                       text, progress = std::move(progress), stop,
                       end](std::stop_token engineStop) {
    // Cancelled by the caller or by the engine's end, whichever comes first.
    std::stop_source cancel;
    std::stop_callback byCaller(stop, [&cancel] { cancel.request_stop(); });
    std::stop_callback byEngine(engineStop, [&cancel] { cancel.request_stop(); });
    std::exception_ptr error;
    try {
      installNow(link, download, root, speech, text, progress, cancel.get_token());
    } catch (...) {
      error = std::current_exception();
    }
    end->settle(error);
    std::lock_guard ended(end->mutex);
    end->ended = true;
    end->changed.notify_all();
  });
  installs_.push_back({std::move(thread), std::move(end)});
  return result;
}

void InferenceEngine::installNow(const std::shared_ptr<InstallLink>& link,
                                 const decltype(ModelBackends::download)& download,
                                 const std::filesystem::path& root,
                                 std::optional<SpeechModel> speech, std::optional<TextModel> text,
                                 const DownloadProgressCallback& progress, std::stop_token stop) {
  struct Missing {
    std::optional<SpeechModel> speech;
    std::optional<TextModel> text;
  };
  const Missing missing = link->onEngine([&](InferenceEngine& engine) {
    Missing m;
    if (speech && !engine.isSpeechInstalled(*speech)) m.speech = speech;
    if (text && !engine.isTextInstalled(*text)) m.text = text;
    return m;
  });
  if (!missing.speech && !missing.text) return;

  const auto folder = download(root, missing.speech, missing.text, progress, stop);
  throwIfCancelled(stop);

  link->onEngine([&](InferenceEngine& engine) {
    if (folder && missing.speech) {
      installed_models::recordSpeechModel(engine.root_, *missing.speech, *folder);
    }
    if (missing.text) installed_models::recordTextModel(engine.root_, *missing.text);
  });
}

std::future<void> InferenceEngine::loadSpeech(SpeechModel model, bool backgroundSafe) {
  return executor_.submit([this, model, backgroundSafe] { loadSpeechNow(model, backgroundSafe); });
}

void InferenceEngine::loadSpeechNow(SpeechModel model, bool backgroundSafe, std::stop_token stop) {
  if (!isSpeechInstalled(model)) throw OrvalloError(kNotInstalled);
  if (isQwenSpeech(model)) {
    // The runtime runs this model on every supported Linux system, so the system-version
    // check of other platforms always passes.
    if (nativeSpeech_ && loadedSpeech_ == model) return;
    if (whisper_) whisper_->unloadModels();
    whisper_.reset();
    nativeSpeech_.reset();
    const auto folder = root_ / readManifest(model);
    nativeSpeech_ = backends_.loadNativeSpeech(folder, speechTokenizerDirectory(model), stop);
    loadedSpeech_ = model;
    return;
  }
  nativeSpeech_.reset();
  if (loadedSpeech_ == model && whisper_ && backgroundSafe == loadedBackgroundSafe_) return;
  if (whisper_) whisper_->unloadModels();
  whisper_.reset();
  const auto folder = root_ / readManifest(model);
  whisper_ =
      backends_.loadWhisper({model, folder, speechTokenizerDirectory(model), backgroundSafe});
  loadedSpeech_ = model;
  loadedBackgroundSafe_ = backgroundSafe;
}

std::future<TranscriptionResult> InferenceEngine::transcribe(TranscriptionRequest request,
                                                             std::stop_token stop) {
  return executor_.submit(
      [this, request = std::move(request), stop] { return transcribeNow(request, stop); });
}

std::future<std::string> InferenceEngine::polish(std::string text, WritingMode mode,
                                                 std::vector<DictionaryEntry> dictionary,
                                                 TextModel textModel, SpeechProfile profile,
                                                 std::stop_token stop) {
  return executor_.submit([=, this, text = std::move(text), dictionary = std::move(dictionary),
                           profile = std::move(profile)] {
    return polishNow(text, mode, dictionary, textModel, profile, stop);
  });
}

void InferenceEngine::dropSpeechModels() {
  if (whisper_) whisper_->unloadModels();
  whisper_.reset();
  nativeSpeech_.reset();
  loadedSpeech_.reset();
}

void InferenceEngine::dropTextModel() {
  llm_.reset();
  loadedText_.reset();
  if (mlxInitialized_ && backends_.clearScratch) backends_.clearScratch();
}

void InferenceEngine::unloadAllNow() {
  dropSpeechModels();
  dropTextModel();
}

std::future<void> InferenceEngine::unloadAll() {
  return executor_.submit([this] { unloadAllNow(); });
}

std::future<void> InferenceEngine::removeAllModels() {
  return executor_.submit([this] {
    unloadAllNow();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(root_, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      throw FileError(error, root_, "Could not remove the models folder");
    }
    if (!std::filesystem::exists(status)) return;
    std::filesystem::remove_all(root_, error);
    if (error) throw FileError(error, root_, "Could not remove the models folder");
  });
}

std::future<std::optional<LanguageDetectionReport>> InferenceEngine::lastLanguageDetection() {
  return executor_.submit([this] { return lastLanguageDetection_; });
}

std::future<InferenceEngine::LoadedModels> InferenceEngine::loadedModels() {
  return executor_.submit([this] {
    return LoadedModels{loadedSpeech_, whisper_ != nullptr, nativeSpeech_ != nullptr,
                        llm_ ? loadedText_ : std::nullopt};
  });
}

}  // namespace orvallo
