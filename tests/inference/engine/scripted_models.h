// Scripted models for the inference engine's tests: each records what the engine asked of it
// and answers from a script, so a test can see the prompt, the ranges, the chat and the
// loads without real weights.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inference/audio/audio_file.h"
#include "inference/engine/inference_engine.h"
#include "model/orvallo_error.h"
#include "support/test_paths.h"

namespace orvallo::testing {

// Shared by the test and by every ScriptedWhisper the backends create, so answers are consumed and
// records appended across all loads of one test. With hasTokenizer false, tokenToId answers
// nullopt for every token; hasCantoneseToken changes only the answer for "<|yue|>".
struct WhisperScript {
  bool hasTokenizer = true;
  bool hasCantoneseToken = true;
  // Probe answers in order; a missing entry answers {}. An answer of nullopt throws.
  std::deque<std::optional<std::map<std::string, double>>> probes;
  // Texts of each recognition call's results; a missing entry answers {"text"}.
  std::deque<std::vector<std::string>> texts;

  // What the engine did.
  int loads = 0;
  // Counted by unloadModels; loads is counted by the loadWhisper lambda in backends().
  int unloads = 0;
  // One entry per loadWhisper call, in call order.
  std::vector<WhisperLoadRequest> loadRequests;
  // Sample count of each probe call, recorded before the scripted answer is taken, so a probe that
  // throws is still counted.
  std::vector<size_t> probeLengths;
  // Sample count of each transcribe call; its size before the push is the index handed to
  // beforeRange.
  std::vector<size_t> rangeLengths;
  // The decoding choice each transcribe call received, parallel to rangeLengths.
  std::vector<WhisperDecodingChoice> choices;
  // Called before each recognition call with its index (for cancelling mid-run).
  std::function<void(size_t)> beforeRange;
};

// Each deque is consumed from the front, one entry per transcribe call, independently of the
// others. A test can therefore script only the language names and leave texts and noSpeech at
// their defaults.
struct NativeScript {
  std::deque<std::string> texts;                         // missing: "text"
  std::deque<std::optional<std::string>> languageNames;  // missing: none
  std::deque<bool> noSpeech;                             // missing: false
  int loads = 0;
  std::vector<std::stop_token> loadStops;  // the token each load was given
  // Sample count of each transcribe call; its size before the push is the index given to
  // beforeSegment.
  std::vector<size_t> segmentLengths;
  // The context string each segment was given, in call order.
  std::vector<std::string> contexts;
  std::vector<std::stop_token> segmentStops;  // the token each segment was given
  // Called with the count of earlier segments, after that segment's stop token is recorded and
  // before its length is.
  std::function<void(size_t)> beforeSegment;
};

// Unlike the speech scripts, chunks are not consumed: every generation streams the same list from
// the start. preparedTokens is the length of the vector that prepare returns.
struct TextScript {
  size_t preparedTokens = 10;
  std::vector<std::string> chunks = {"Done."};
  std::vector<std::string> loadedFolders;
  std::vector<ChatInput> inputs;
  std::vector<GenerateParameters> parameters;
  std::vector<std::stop_token> generateStops;  // the token each generation was given
  // Counted by the setScratchLimit lambda in backends(); scratchClears is counted by clearScratch.
  int scratchLimits = 0;
  int scratchClears = 0;
  // Called with each chunk's index before that chunk is sent, so a test can request a stop between
  // chunks.
  std::function<void(size_t)> beforeChunk;
};

// Each download call is recorded in calls before run decides its result; without a run function
// every download returns nullopt.
struct DownloadScript {
  struct Call {
    std::optional<SpeechModel> speech;
    std::optional<TextModel> text;
  };
  std::vector<Call> calls;
  std::function<std::optional<std::filesystem::path>(
      const std::filesystem::path& root, std::optional<SpeechModel>, std::optional<TextModel>)>
      run;
};

// Every member is a shared_ptr, so the lambdas from backends(), the models they create and the
// test all see the same script objects, and a copy of Scripts shares them too.
struct Scripts {
  std::shared_ptr<WhisperScript> whisper = std::make_shared<WhisperScript>();
  std::shared_ptr<NativeScript> native = std::make_shared<NativeScript>();
  std::shared_ptr<TextScript> text = std::make_shared<TextScript>();
  std::shared_ptr<DownloadScript> download = std::make_shared<DownloadScript>();

  // Builds loaders that record each request and return a fresh scripted model bound to the
  // matching script.
  ModelBackends backends() const;
};

class ScriptedWhisper final : public WhisperSpeech {
 public:
  explicit ScriptedWhisper(std::shared_ptr<WhisperScript> script) : script_(std::move(script)) {}
  bool hasTokenizer() const override { return script_->hasTokenizer; }
  // With a tokenizer, any token other than "<|yue|>" maps to 1. "<|yue|>" maps to the fixed id
  // only while hasCantoneseToken is set.
  std::optional<int32_t> tokenToId(std::string_view token) const override {
    if (!script_->hasTokenizer) return std::nullopt;
    if (token == "<|yue|>") {
      return script_->hasCantoneseToken ? std::optional<int32_t>(50358) : std::nullopt;
    }
    return 1;
  }
  // One token per byte, so that prompt limits can be counted.
  std::vector<int32_t> encode(std::string_view text) const override {
    std::vector<int32_t> ids;
    // Each byte becomes its own id, taken as unsigned char so bytes above 127 stay positive: "ab"
    // gives two ids, the byte values of 'a' and 'b'.
    for (unsigned char c : text) ids.push_back(c);
    return ids;
  }
  // An empty queue answers an empty map rather than failing.
  std::map<std::string, double> languageProbabilities(std::span<const float> samples,
                                                      std::stop_token) override {
    script_->probeLengths.push_back(samples.size());
    if (script_->probes.empty()) return {};
    auto answer = script_->probes.front();
    script_->probes.pop_front();
    // Throws std::runtime_error, not OrvalloError, so the test sees how the engine handles a
    // foreign failure.
    if (!answer) throw std::runtime_error("probe failed");
    return *answer;
  }
  std::vector<std::string> transcribe(std::span<const float> samples,
                                      const WhisperDecodingChoice& choice,
                                      std::stop_token) override {
    // The stop token is never checked here, so a stop requested from beforeRange takes effect only
    // where the engine itself checks it; this call still runs and is recorded.
    if (script_->beforeRange) script_->beforeRange(script_->rangeLengths.size());
    script_->rangeLengths.push_back(samples.size());
    script_->choices.push_back(choice);
    // With no scripted entry, each call answers the single text "text".
    if (script_->texts.empty()) return {"text"};
    auto texts = script_->texts.front();
    script_->texts.pop_front();
    return texts;
  }
  void unloadModels() override { ++script_->unloads; }

 private:
  std::shared_ptr<WhisperScript> script_;
};

class ScriptedNative final : public NativeSpeech {
 public:
  explicit ScriptedNative(std::shared_ptr<NativeScript> script) : script_(std::move(script)) {}
  NativeSpeechAnswer transcribe(std::span<const float> samples, int sampleRate,
                                const std::optional<std::string>& language, int maxNewTokens,
                                const std::string& context, std::stop_token stop) override {
    // These checks fail the test but do not end the call, so recording and answering go on.
    EXPECT_EQ(sampleRate, 16000);
    EXPECT_FALSE(language.has_value());
    EXPECT_EQ(maxNewTokens, 448);
    // The stop token is recorded before beforeSegment runs, so segmentStops has an entry even for
    // a segment whose callback requests a stop.
    script_->segmentStops.push_back(stop);
    if (script_->beforeSegment) script_->beforeSegment(script_->segmentLengths.size());
    script_->segmentLengths.push_back(samples.size());
    script_->contexts.push_back(context);
    NativeSpeechAnswer answer;
    // The default text; language and noSpeech keep NativeSpeechAnswer's own defaults unless
    // scripted.
    answer.text = "text";
    if (!script_->languageNames.empty()) {
      answer.language = script_->languageNames.front();
      script_->languageNames.pop_front();
    }
    if (!script_->texts.empty()) {
      answer.text = script_->texts.front();
      script_->texts.pop_front();
    }
    if (!script_->noSpeech.empty()) {
      answer.noSpeech = script_->noSpeech.front();
      script_->noSpeech.pop_front();
    }
    return answer;
  }

 private:
  std::shared_ptr<NativeScript> script_;
};

class ScriptedTextModel final : public TextModelContainer {
 public:
  explicit ScriptedTextModel(std::shared_ptr<TextScript> script) : script_(std::move(script)) {}
  std::vector<int32_t> prepare(const ChatInput& input) override {
    script_->inputs.push_back(input);
    // The ids are all 7: with preparedTokens 10 the prompt is ten copies of 7. Only the count
    // matters, since generate ignores the prompt.
    return std::vector<int32_t>(script_->preparedTokens, 7);
  }
  // Records the parameters and stop token, then sends every chunk, then one toolCall event with
  // empty text, then an info event carrying 10 and 1. The stop token is never checked, so every
  // chunk is always sent.
  void generate(std::span<const int32_t>, const GenerateParameters& parameters,
                const std::function<void(const GenerationEvent&)>& onEvent,
                std::stop_token stop) override {
    script_->parameters.push_back(parameters);
    script_->generateStops.push_back(stop);
    for (size_t i = 0; i < script_->chunks.size(); ++i) {
      if (script_->beforeChunk) script_->beforeChunk(i);
      onEvent({GenerationEvent::Kind::chunk, script_->chunks[i], 0, 0});
    }
    onEvent({GenerationEvent::Kind::toolCall, "", 0, 0});
    onEvent({GenerationEvent::Kind::info, "", 10, 1});
  }

 private:
  std::shared_ptr<TextScript> script_;
};

// Each lambda holds its own shared_ptr copy, so the returned ModelBackends keep the scripts alive
// even after this Scripts object is gone.
inline ModelBackends Scripts::backends() const {
  ModelBackends b;
  b.loadWhisper = [w = whisper](const WhisperLoadRequest& request) {
    ++w->loads;
    w->loadRequests.push_back(request);
    return std::make_unique<ScriptedWhisper>(w);
  };
  // Both paths are ignored; only the load count and the stop token are recorded.
  b.loadNativeSpeech = [n = native](const std::filesystem::path&, const std::filesystem::path&,
                                    std::stop_token stop) {
    ++n->loads;
    n->loadStops.push_back(stop);
    return std::make_unique<ScriptedNative>(n);
  };
  b.loadText = [t = text](const std::filesystem::path& folder) {
    t->loadedFolders.push_back(folder.string());
    return std::make_unique<ScriptedTextModel>(t);
  };
  // The progress callback and stop token are ignored; the call is recorded before run, so it is
  // listed even if run throws.
  b.download = [d = download](const std::filesystem::path& root, std::optional<SpeechModel> s,
                              std::optional<TextModel> t, const DownloadProgressCallback&,
                              std::stop_token) -> std::optional<std::filesystem::path> {
    d->calls.push_back({s, t});
    return d->run ? d->run(root, s, t) : std::nullopt;
  };
  // Fails the test unless the engine asks for exactly this byte count; each call is counted either
  // way.
  b.setScratchLimit = [t = text](size_t bytes) {
    EXPECT_EQ(bytes, 67108864u);
    ++t->scratchLimits;
  };
  b.clearScratch = [t = text] { ++t->scratchClears; };
  return b;
}

// The folder the downloader leaves a speech model in, relative to the models root.
inline std::string speechFolder(SpeechModel model) {
  // Every Qwen speech model shares one fixed folder; other models go under models/openai/ in the
  // folder their folderName gives.
  return isQwenSpeech(model) ? "models/mlx-community/Qwen3-ASR-0.6B-4bit"
                             : "models/openai/" + std::string(folderName(model));
}

// Lays out an installed model the way the downloader and install leave it.
inline void installSpeech(const std::filesystem::path& root, SpeechModel model) {
  // The weights file, plus a JSON file at the root named after storedText(model) that holds the
  // model's folder as a JSON string.
  writeFile(root / speechFolder(model) / "model.safetensors", "weights");
  writeFile(root / (std::string(storedText(model)) + ".json"),
            json::dump(Json(speechFolder(model))));
}

// Writes config and weights, then builds an engine with no backends only to ask where the ready
// marker goes, so the marker follows the engine's own path rule.
inline void installText(const std::filesystem::path& root, TextModel model) {
  writeFile(root / "models" / std::string(repository(model)) / "config.json", "{}");
  writeFile(root / "models" / std::string(repository(model)) / "model.safetensors", "weights");
  InferenceEngine paths(root, {});
  writeFile(paths.textReadyMarkerPath(model), "");
}

// The user-facing message of the OrvalloError that `f` throws.
template <class F>
std::string messageOf(F&& f) {
  // An exception of any other type propagates to the caller; if nothing is thrown, the fixed text
  // below makes the mismatch visible in EXPECT_EQ.
  try {
    f();
  } catch (const OrvalloError& e) {
    return e.message();
  }
  return "(no OrvalloError)";
}

// A spoken clip made with espeak-ng, as 16 kHz mono samples.
inline std::vector<float> spokenSamples(const std::string& words) {
  // The temporary folder lives until the function returns, which is after decodeAudioFile has read
  // the WAV.
  TempDir dir;
  const auto wav = dir / "speech.wav";
  const auto made =
      runCommand({"/usr/bin/espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), words});
  // Not fatal: after a failed espeak-ng run, decoding is still attempted and the error output is
  // shown.
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return audio::decodeAudioFile(wav);
}

}  // namespace orvallo::testing
