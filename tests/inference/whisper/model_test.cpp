// The Whisper network on the runtime against an independent numpy forward pass of a tiny model
// in the Hugging Face layout, generated at test time.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inference/runtime/safetensors.h"
#include "inference/runtime/thread_pool.h"
#include "inference/whisper/decoding_settings.h"
#include "inference/whisper/offline_whisper_pipeline.h"
#include "inference/whisper/prompt_safe_text_decoder.h"
#include "inference/whisper/whisper_features.h"
#include "inference/whisper/whisper_model.h"
#include "support/test_paths.h"

namespace orvallo::whisper {
namespace {

using orvallo::testing::TempDir;

std::vector<float> readFloats(const std::filesystem::path& path) {
  const std::string bytes = orvallo::testing::readFile(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

nlohmann::json readJson(const std::filesystem::path& path) {
  return nlohmann::json::parse(orvallo::testing::readFile(path));
}

// Largest |a − b| over the largest |b|: one scale-free figure per tensor.
double relativeError(std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0, scale = 1e-12;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, static_cast<double>(std::abs(a[i] - b[i])));
    scale = std::max(scale, static_cast<double>(std::abs(b[i])));
  }
  return worst / scale;
}

struct TinyModel {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  std::filesystem::path path() const { return dir->path(); }
};

TinyModel generate(const std::string& dtype, int mels) {
  TinyModel m;
  const auto r = orvallo::testing::runCommand(
      {testing::python3(),
       (orvallo::testing::sourceDir() / "tests/fixtures/whisper_tiny_model.py").string(),
       m.path().string(), "--dtype", dtype, "--mels", std::to_string(mels)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return m;
}

// Front end, encoder and decoder of each stored form against the reference; the decoder both
// in one batch and one token at a time through its caches.
TEST(WhisperModel, MatchesTheNumpyReference) {
  struct Case {
    std::string dtype;
    int mels;
  };
  for (const Case& c : {Case{"F32", 80}, Case{"F16", 128}}) {
    SCOPED_TRACE(c.dtype + " " + std::to_string(c.mels));
    const TinyModel m = generate(c.dtype, c.mels);
    const auto ref = m.path() / "reference";

    const WhisperFeatureExtractor extractor(c.mels);
    const MelFeatures mel = extractor.logMelSpectrogram(readFloats(m.path() / "audio.f32"));
    ASSERT_EQ(mel.timeFrames, 3000);
    const std::vector<float> refMel = readFloats(ref / "mel.f32");
    double melError = 0.0;
    for (size_t i = 0; i < refMel.size(); ++i) {
      melError = std::max(melError, static_cast<double>(std::abs(mel.data[i] - refMel[i])));
    }
    EXPECT_LT(melError, 1e-4);

    const LoadedWhisperModel model = loadWhisperModel(m.path() / "model", false);
    EXPECT_EQ(model.config.numMelBins, c.mels);
    const EncoderOutputPtr encoded = model.encoder->encodeFeatures(mel);
    ASSERT_EQ(encoded->frames, 1500);
    EXPECT_LT(relativeError(encoded->data, readFloats(ref / "encoder.f32")), 1e-5);

    const std::vector<int> tokens = readJson(ref / "tokens.json").get<std::vector<int>>();
    const std::vector<float> refLogits = readFloats(ref / "logits.f32");
    const size_t vocab = static_cast<size_t>(model.decoder->vocabSize());
    ASSERT_EQ(refLogits.size(), tokens.size() * vocab);

    auto batch = model.decoder->startSession(encoded);
    batch->append(tokens, 0);
    auto stepwise = model.decoder->startSession(encoded);
    stepwise->append(std::span(tokens).first(4), 0);
    std::vector<float> row(vocab), stepRow(vocab);
    for (size_t r = 0; r < tokens.size(); ++r) {
      batch->logits(static_cast<int>(r), row);
      const std::span<const float> expected(refLogits.data() + r * vocab, vocab);
      EXPECT_LT(relativeError(row, expected), 1e-5) << "row " << r;
      if (r >= 4) stepwise->append(std::span(tokens).subspan(r, 1), static_cast<int>(r));
      if (r >= 3) {
        stepwise->logits(r == 3 ? 3 : 0, stepRow);
        EXPECT_LT(relativeError(stepRow, row), 1e-5) << "row " << r;
      }
    }
  }
}

// The decoder's logits are the same bits on any number of threads: a session's cached keys and
// values, a long prompt in one batch, a short one, and the tokens after it one at a time.
TEST(WhisperModel, DecoderLogitsDoNotDependOnTheThreadCount) {
  const TinyModel m = generate("F32", 80);
  const LoadedWhisperModel model = loadWhisperModel(m.path() / "model", false);
  const WhisperFeatureExtractor extractor(80);
  const EncoderOutputPtr encoded = model.encoder->encodeFeatures(
      extractor.logMelSpectrogram(readFloats(m.path() / "audio.f32")));
  const std::vector<int> tokens =
      readJson(m.path() / "reference" / "tokens.json").get<std::vector<int>>();
  ASSERT_GT(tokens.size(), 9u);
  const size_t vocab = static_cast<size_t>(model.decoder->vocabSize());

  auto& pool = runtime::ThreadPool::global();
  const int threads = pool.threads();
  auto decode = [&](int threadCount) {
    pool.setThreads(threadCount);
    std::vector<float> all, row(vocab);
    auto batch = model.decoder->startSession(encoded);
    batch->append(tokens, 0);
    for (size_t r = 0; r < tokens.size(); ++r) {
      batch->logits(static_cast<int>(r), row);
      all.insert(all.end(), row.begin(), row.end());
    }
    auto stepwise = model.decoder->startSession(encoded);
    stepwise->append(std::span(tokens).first(3), 0);
    for (size_t r = 3; r < tokens.size(); ++r) {
      stepwise->append(std::span(tokens).subspan(r, 1), static_cast<int>(r));
      stepwise->logits(0, row);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  };
  const std::vector<float> one = decode(1), four = decode(4);
  pool.setThreads(threads);
  ASSERT_EQ(one.size(), four.size());
  EXPECT_EQ(one, four);
}

TEST(WhisperModel, EightBitWeightsStayCloseToTheFloatModel) {
  const TinyModel m = generate("F32", 80);
  const auto ref = m.path() / "reference";
  const LoadedWhisperModel model = loadWhisperModel(m.path() / "model", /*quantize8Bit=*/true);
  const WhisperFeatureExtractor extractor(80);
  const EncoderOutputPtr encoded = model.encoder->encodeFeatures(
      extractor.logMelSpectrogram(readFloats(m.path() / "audio.f32")));
  EXPECT_LT(relativeError(encoded->data, readFloats(ref / "encoder.f32")), 0.05);

  const std::vector<int> tokens = readJson(ref / "tokens.json").get<std::vector<int>>();
  const std::vector<float> refLogits = readFloats(ref / "logits.f32");
  const size_t vocab = static_cast<size_t>(model.decoder->vocabSize());
  auto session = model.decoder->startSession(encoded);
  session->append(tokens, 0);
  std::vector<float> row(vocab);
  for (size_t r = 0; r < tokens.size(); ++r) {
    session->logits(static_cast<int>(r), row);
    EXPECT_LT(relativeError(row, std::span<const float>(refLogits.data() + r * vocab, vocab)), 0.05)
        << "row " << r;
  }
}

TEST(WhisperModel, DriverDecodesTheSameIdsAsTheReference) {
  const TinyModel m = generate("F16", 80);
  const auto r = orvallo::testing::runCommand(
      {orvallo::testing::devToolPath().string(), "whisper-ids", "--model",
       (m.path() / "model").string(), "--tokenizer", (m.path() / "tokenizer").string(),
       "--language", "en", "--max-new", "8", (m.path() / "audio.wav").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  for (int id : readJson(m.path() / "reference" / "greedy.json")) {
    expected += (expected.empty() ? "" : " ") + std::to_string(id);
  }
  EXPECT_EQ(r.out, expected + "\n");
}

// The whole system road: folder loading, the local tokenizer, prompt-safe decoding, the probe.
TEST(WhisperModel, OfflinePipelineTranscribesAndProbesTheTinyModel) {
  const TinyModel m = generate("F32", 80);
  WhisperPipelineConfig config;
  config.modelFolder = m.path() / "model";
  config.tokenizerFolder = m.path() / "tokenizer";
  config.textDecoder = std::make_shared<PromptSafeTextDecoder>(std::make_unique<TextDecoder>());
  const auto pipeline = OfflineWhisperPipeline::create(config);
  ASSERT_TRUE(pipeline->tokenizer());
  EXPECT_EQ(pipeline->tokenizer()->allLanguageTokens().size(), 4u);

  DecodingOptions options = transcriptionOptions("en", {});
  options.temperatureFallbackCount = 0;
  options.suppressBlank = false;
  options.noSpeechThreshold.reset();
  options.firstTokenLogProbThreshold.reset();  // a random model is never sure of itself
  options.sampleLength = 8;
  const std::vector<float> audio = readFloats(m.path() / "audio.f32");
  const auto results = pipeline->transcribe(audio, options);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].tokens,
            readJson(m.path() / "reference" / "greedy.json").get<std::vector<int>>());

  const auto probabilities = pipeline->languageProbabilities(std::span(audio).first(16000));
  ASSERT_EQ(probabilities.size(), 4u);
  double sum = 0.0;
  for (const auto& [code, p] : probabilities) sum += p;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_TRUE(probabilities.count("yue"));

  pipeline->unloadModels();
  EXPECT_THROW(pipeline->transcribe(audio, options), WhisperError);
}

TEST(WhisperModel, BrokenFoldersFailWithClearErrors) {
  const TinyModel m = generate("F32", 80);
  const auto folder = m.path() / "model";
  auto config = readJson(folder / "config.json");

  config.erase("d_model");
  orvallo::testing::writeFile(folder / "config.json", config.dump());
  EXPECT_THROW(loadWhisperModel(folder, false), WhisperError);

  config["d_model"] = 48;  // every tensor now has the wrong shape
  orvallo::testing::writeFile(folder / "config.json", config.dump());
  try {
    loadWhisperModel(folder, false);
    ADD_FAILURE() << "a shape mismatch was accepted";
  } catch (const runtime::WeightError& e) {
    EXPECT_FALSE(e.tensor().empty());
  }

  std::filesystem::remove(folder / "model.safetensors");
  EXPECT_ANY_THROW(loadWhisperModel(folder, false));
}

}  // namespace
}  // namespace orvallo::whisper
