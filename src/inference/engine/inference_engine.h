// InferenceEngine: the one owner of every model. It knows where installed models live,
// installs missing ones through the package downloader, loads a speech model for one
// transcription and a text model for one writing-assistance edit, and drops them again.
// A speech model and the text model are never held at the same time.
//
// Every operation runs on the engine's own worker thread, one at a time, and hands its
// result back through a future. Cancellation is cooperative: the stop token is tested at
// fixed points and a cancelled operation ends with Cancelled, never with a partial result.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "inference/engine/model_backends.h"
#include "inference/engine/regional_language_detection.h"
#include "model/dictionary_entry.h"
#include "model/speech_language.h"
#include "model/speech_model.h"
#include "model/speech_profile.h"
#include "model/text_model.h"
#include "model/writing_mode.h"
#include "packages/download_progress.h"
#include "platform/serial_executor.h"

namespace orvallo {

// One recording to recognise and the settings it is recognised with.
struct TranscriptionRequest {
  std::vector<float> samples;  // 16 kHz mono
  SpeechModel model = SpeechModel::balanced;
  // The language when no profile is given; the profile governs otherwise.
  SpeechLanguage language = SpeechLanguage::autoDetect;
  // Its preferred forms prime recognition; the text itself is not replaced here.
  std::vector<DictionaryEntry> dictionary;
  bool backgroundSafe = false;
  std::optional<SpeechProfile> profile;
  std::string region;  // a region preset id, for the regional language candidates
  bool detectLanguagesFirst = false;
  // Called on the engine's thread once the spoken languages are settled, before decoding,
  // with the codes detected so far (none yet on the Qwen3-ASR road, which names each
  // segment's language as it decodes it).
  std::function<void(const std::vector<std::string>& detectedCodes)> onLanguagesDetected;
};

struct TranscriptionResult {
  std::string text;
  // Recognition codes, distinct and ascending: the top language of each Whisper probe, or
  // the languages the Qwen3-ASR model named.
  std::vector<std::string> detectedLanguages;
  // What the language detection saw and decided; none when nothing was detected (Whisper
  // with the languages given).
  std::optional<LanguageDetectionReport> detection;
};

class InferenceEngine {
 public:
  // The models root is the application data folder + "Models" (not created here).
  InferenceEngine();
  InferenceEngine(std::filesystem::path root, ModelBackends backends);
  // Cancels the downloads of install() and waits for them, then for queued operations. A
  // download that has not ended within kInstallStopWait (stuck in the kernel on a hung share)
  // is left to end on its own, detached: its future ends with Cancelled at once and its
  // result is dropped. Queued operations are still waited for: they run in the models' memory
  // and on the process's compute threads, which must not go while a recognition uses them.
  ~InferenceEngine();
  static constexpr std::chrono::milliseconds kInstallStopWait{2000};
  InferenceEngine(const InferenceEngine&) = delete;
  InferenceEngine& operator=(const InferenceEngine&) = delete;

  // What recognising with a model that is not installed fails with.
  static constexpr const char* kNotInstalledMessage =
      "Choose and download an offline package first.";

  const std::filesystem::path& root() const { return root_; }
  // The hub its downloads fetch from (empty when its backends name none); fixed, so it may
  // be asked from any thread.
  const std::string& hubBase() const { return backends_.hubBase; }

  // Files of the models root. They depend only on the fixed root and may be asked from any
  // thread.
  std::filesystem::path manifestPath(SpeechModel model) const;
  std::filesystem::path textModelDirectory(TextModel model) const;
  std::filesystem::path textReadyMarkerPath(TextModel model) const;
  std::filesystem::path speechTokenizerDirectory(SpeechModel model) const;
  // The manifest names a folder holding the model's weights; false on any failure.
  bool isSpeechInstalled(SpeechModel model) const;
  // The ready marker exists and then the model folder holds "config.json".
  bool isTextInstalled(TextModel model) const;

  // Downloads what is missing of the two models (on the download's own thread, which the
  // engine owns), then writes the speech manifest and the text ready marker. Nothing is
  // written after a failed or cancelled download; `stop` and the engine's end both cancel.
  // The download thread holds its own copies of the download backend, the root and
  // `progress`, so that one left running at the engine's end uses nothing of the engine.
  std::future<void> install(std::optional<SpeechModel> speech, std::optional<TextModel> text,
                            DownloadProgressCallback progress, std::stop_token stop = {});

  std::future<void> loadSpeech(SpeechModel model, bool backgroundSafe);

  // Recognises one recording. Fails with OrvalloError (user texts), Cancelled, or the
  // models' own errors.
  std::future<TranscriptionResult> transcribe(TranscriptionRequest request,
                                              std::stop_token stop = {});

  // Edits a transcript with the local text model in the writing mode. The answer may run to
  // maxNewTokens(text) tokens.
  std::future<std::string> polish(std::string text, WritingMode mode,
                                  std::vector<DictionaryEntry> dictionary, TextModel textModel,
                                  SpeechProfile profile, std::stop_token stop = {});

  // Drops every loaded model. Never fails.
  std::future<void> unloadAll();
  // unloadAll, then deletes the whole models root.
  std::future<void> removeAllModels();

  // The detection report of the latest transcription (for tests and diagnostics).
  std::future<std::optional<LanguageDetectionReport>> lastLanguageDetection();
  // Which models are loaded now.
  struct LoadedModels {
    std::optional<SpeechModel> speech;
    bool whisper = false;
    bool nativeSpeech = false;
    std::optional<TextModel> text;
  };
  std::future<LoadedModels> loadedModels();

  // Writing-assistance limits.
  static constexpr size_t kInputTokenLimit = 4096;
  static constexpr size_t kScratchLimitBytes = 67'108'864;
  // min(max(2 × characters, 256), 2048).
  static int maxNewTokens(std::string_view text);

 private:
  struct InstallLink;
  struct InstallEnd;
  // The body of install(), on its own thread; it reaches the engine through `link` only.
  static void installNow(const std::shared_ptr<InstallLink>& link,
                         const decltype(ModelBackends::download)& download,
                         const std::filesystem::path& root, std::optional<SpeechModel> speech,
                         std::optional<TextModel> text, const DownloadProgressCallback& progress,
                         std::stop_token stop);
  // Operations as they run on the worker.
  void loadSpeechNow(SpeechModel model, bool backgroundSafe, std::stop_token stop = {});
  TranscriptionResult transcribeNow(const TranscriptionRequest& request, std::stop_token stop);
  TranscriptionResult transcribeNative(const TranscriptionRequest& request,
                                       const SpeechProfile& profile, std::stop_token stop);
  TranscriptionResult transcribeWhisper(const TranscriptionRequest& request,
                                        const SpeechProfile& profile, std::stop_token stop);
  std::string polishNow(const std::string& text, WritingMode mode,
                        const std::vector<DictionaryEntry>& dictionary, TextModel textModel,
                        const SpeechProfile& profile, std::stop_token stop);
  void unloadAllNow();
  void dropTextModel();
  void dropSpeechModels();
  std::string readManifest(SpeechModel model) const;

  const std::filesystem::path root_;
  ModelBackends backends_;

  // Touched only on the worker thread.
  std::unique_ptr<WhisperSpeech> whisper_;
  std::unique_ptr<NativeSpeech> nativeSpeech_;
  std::optional<SpeechModel> loadedSpeech_;
  bool loadedBackgroundSafe_ = false;
  std::unique_ptr<TextModelContainer> llm_;
  std::optional<TextModel> loadedText_;
  bool mlxInitialized_ = false;  // the text runtime has been set up at least once
  std::optional<LanguageDetectionReport> lastLanguageDetection_;

  // Declared last: destroyed first, so queued jobs finish while the state above still lives.
  SerialExecutor executor_;

  // The install threads: each uses the executor through the link, so the destructor stops
  // them and closes the link before anything else goes.
  struct InstallThread {
    std::jthread thread;
    std::shared_ptr<InstallEnd> end;
  };
  std::shared_ptr<InstallLink> installLink_;
  std::mutex installsMutex_;
  std::vector<InstallThread> installs_;
};

}  // namespace orvallo
