// The Qwen3-ASR encoder, decoder and recogniser on tiny generated models in the MLX export's
// layout, against an independent numpy forward pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "inference/prompt_fidelity.h"
#include "inference/qwen_asr/audio_model_error.h"
#include "inference/qwen_asr/qwen3_asr_encoder.h"
#include "inference/qwen_asr/qwen3_asr_model.h"
#include "inference/qwen_asr/qwen3_asr_text_decoder.h"
#include "inference/qwen_asr/qwen3_asr_tokens.h"
#include "platform/errors.h"
#include "support/test_paths.h"

namespace orvallo {
namespace {

namespace fs = std::filesystem;
using orvallo::testing::TempDir;
namespace tokens = qwen3_asr_tokens;

// Runs the fixture generator into folder with the given options, throws with its stderr on
// failure, and returns folder so that a call can be nested inside a load.
fs::path makeModel(const fs::path& folder, const std::vector<std::string>& options) {
  std::vector<std::string> argv{
      testing::python3(), (testing::sourceDir() / "tests/fixtures/qwen3_asr_model.py").string(),
      folder.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto r = testing::runCommand(argv);
  if (r.exitCode != 0) throw std::runtime_error("fixture generator failed: " + r.err);
  return folder;
}

// The file is read as raw native floats; a trailing partial float is dropped.
std::vector<float> readFloats(const fs::path& path) {
  const std::string bytes = testing::readFile(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Returns the largest absolute difference over the reference's length, reading each reference
// element as a JSON number. ours must be at least that long, which is why callers check the sizes
// first. An empty reference gives 0.
template <class A, class B>
double worstDifference(const A& ours, const B& reference) {
  double worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i)
    worst = std::max(worst,
                     std::abs(static_cast<double>(ours[i]) - reference[i].template get<double>()));
  return worst;
}

// One random model with its reference, shared by the numeric tests.
class QwenAsrReference : public ::testing::Test {
 protected:
  // One model with 1234 mel frames is generated for the suite, and reference.json holds the numpy
  // outputs that the tests compare against.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    makeModel(dir_->path() / "model", {"--frames", "1234"});
    std::ifstream in(dir_->path() / "model" / "reference.json");
    reference_ = new nlohmann::json(nlohmann::json::parse(in));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
  }
  static fs::path folder() { return dir_->path() / "model"; }
  static TempDir* dir_;
  static nlohmann::json* reference_;
};
TempDir* QwenAsrReference::dir_ = nullptr;
nlohmann::json* QwenAsrReference::reference_ = nullptr;

TEST_F(QwenAsrReference, EncoderMatchesTheReference) {
  const auto encoder = Qwen3AsrEncoder::load(folder());
  const auto mel = readFloats(folder() / "mel.f32");
  // 128 mel bands by 1234 frames, band-major.
  const auto out = encoder.encode(mel, 128, 1234);
  // 12 full chunks of 13 rows and 34 frames giving 5; attention windows of 104 and 57 rows.
  ASSERT_EQ(out.outputLength, 161);
  EXPECT_EQ(out.embeddings.shape, (std::vector<int64_t>{1, 161, 64}));
  const auto& expected = (*reference_)["embeddings"];
  // The element counts must match before worstDifference indexes ours.
  ASSERT_EQ(out.embeddings.elements(), static_cast<int64_t>(expected.size()));
  std::vector<float> ours(expected.size());
  for (std::size_t i = 0; i < ours.size(); ++i)
    ours[i] = out.embeddings.at(static_cast<int64_t>(i));
  EXPECT_LT(worstDifference(ours, expected), 2e-3);
}

// The encoder keeps its working memory between calls: calls at the same time on one encoder,
// and then clips shorter (a zero-padded last chunk), shorter than one chunk, and longer again,
// give what a lone call on a fresh encoder gives.
TEST_F(QwenAsrReference, CallsSideBySideAndOfChangingLengthsAgree) {
  const auto mel = readFloats(folder() / "mel.f32");
  // mel is band-major with a stride of 1234, so band b occupies [b·1234, b·1234 + 1234). The clip
  // keeps the first frames of each band, giving a band-major block with a stride of frames; for
  // example, 60 frames gives 128 × 60 values.
  auto firstFrames = [&](int64_t frames) {
    std::vector<float> clip;
    for (int64_t band = 0; band < 128; ++band)
      clip.insert(clip.end(), mel.begin() + band * 1234, mel.begin() + band * 1234 + frames);
    return clip;
  };
  const auto encoder = Qwen3AsrEncoder::load(folder());
  Qwen3AsrEncoder::EncodedAudio a, b;
  // Both threads call the same const encoder at once, and the results must be bit-identical, which
  // is why ASSERT_EQ is used instead of a tolerance.
  std::thread other([&] { a = encoder.encode(mel, 128, 1234); });
  b = encoder.encode(mel, 128, 1234);
  other.join();
  ASSERT_EQ(a.embeddings.elements(), b.embeddings.elements());
  for (int64_t i = 0; i < a.embeddings.elements(); ++i)
    ASSERT_EQ(a.embeddings.at(i), b.embeddings.at(i)) << i;
  // Two full chunks and half of a third; 60 frames; all of them.
  for (const int64_t frames : {250, 60, 1234}) {
    SCOPED_TRACE(frames);
    const auto clip = firstFrames(frames);
    // A fresh encoder gives the expected result. The shared encoder has already run longer inputs,
    // so any leftover working memory would show up as a difference.
    const auto alone = Qwen3AsrEncoder::load(folder()).encode(clip, 128, frames);
    const auto after = encoder.encode(clip, 128, frames);
    ASSERT_EQ(after.outputLength, alone.outputLength);
    ASSERT_EQ(after.embeddings.shape, alone.embeddings.shape);
    for (int64_t i = 0; i < alone.embeddings.elements(); ++i)
      ASSERT_EQ(after.embeddings.at(i), alone.embeddings.at(i)) << i;
  }
}

// "config.json" sets the stem's chunk length (2 · n_window frames); rows are counted by it.
TEST(QwenAsrChunks, OtherWindowsMatchTheReference) {
  // With 1234 frames, n_window 25 gives 173 rows and 75 gives 157, against 161 by default. A fresh
  // folder and model are made for each window.
  for (const auto& [window, rows] : {std::pair<int, int64_t>{25, 173}, {75, 157}}) {
    SCOPED_TRACE(window);
    TempDir dir;
    makeModel(dir / "m", {"--frames", "1234", "--n-window", std::to_string(window)});
    const auto encoder = Qwen3AsrEncoder::load(dir / "m");
    const auto out = encoder.encode(readFloats(dir / "m" / "mel.f32"), 128, 1234);
    ASSERT_EQ(out.outputLength, rows);
    const nlohmann::json reference =
        nlohmann::json::parse(testing::readFile(dir / "m" / "reference.json"));
    const auto& expected = reference["embeddings"];
    ASSERT_EQ(out.embeddings.elements(), static_cast<int64_t>(expected.size()));
    std::vector<float> ours(expected.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
      ours[i] = out.embeddings.at(static_cast<int64_t>(i));
    EXPECT_LT(worstDifference(ours, expected), 2e-3);
  }
}

TEST_F(QwenAsrReference, DecoderMatchesTheReferenceOverThePrompt) {
  auto decoder = Qwen3AsrTextDecoder::load(folder());
  // The generated model has a batch size of 128 and a hidden size of 64.
  EXPECT_EQ(decoder.batchSize(), 128);
  EXPECT_EQ(decoder.hiddenSize(), 64);
  const auto& ref = *reference_;
  std::vector<float> audio;
  for (const auto& v : ref["embeddings"]) audio.push_back(v.get<float>());
  // Each audio row holds 64 floats, so this reference gives 161 rows.
  const auto rows = static_cast<int64_t>(audio.size() / 64);

  // Twice, to show that reset forgets the first run: first the prompt's pieces at once, through
  // the many-row product, which rounds the rows of the 4-bit text half to 8-bit digits (held to
  // the quantization budget, prompt_fidelity.h); then row by row, as decoding reads them (the
  // float class: the reference's logits within rounding).
  for (const bool oneByOne : {false, true}) {
    SCOPED_TRACE(oneByOne ? "row by row" : "at once");
    // Resetting between the two passes makes the second pass start at position 0; without it the
    // position check below would fail.
    decoder.reset();
    const std::vector<int32_t> head{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};
    const std::vector<int32_t> tail{151670, 151645, 198, 151644, 77091, 198};
    std::vector<float> logits;
    auto keep = [&](std::span<const float> l) { logits.assign(l.begin(), l.end()); };
    if (oneByOne) {
      // keep overwrites the stored logits after every call, so only the last tail token's logits
      // remain.
      for (const int32_t& id : head) keep(decoder.prefill(std::span<const int32_t>(&id, 1)));
      for (int64_t row = 0; row < rows; ++row) keep(decoder.prefill(audio, row, 1));
      for (const int32_t& id : tail) keep(decoder.prefill(std::span<const int32_t>(&id, 1)));
    } else {
      decoder.prefill(head);
      // The audio goes in batches of at most batchSize rows: 161 rows become 128 + 33.
      for (int64_t start = 0; start < rows; start += decoder.batchSize())
        decoder.prefill(audio, start, std::min(rows - start, decoder.batchSize()));
      keep(decoder.prefill(tail));
    }
    // Every prompt row advances the position: 9 + 161 + 6 = 176.
    EXPECT_EQ(decoder.currentPosition(), 9 + rows + 6);
    if (!oneByOne) {
      // The batched logits are held to the quantization budget, using both the quantized and the
      // unquantized references; continue skips the exact checks that only the row-by-row pass must
      // meet.
      testing::expectWithinQuantizationBudget(
          {{logits, ref["prompt_logits"].get<std::vector<double>>(),
            ref["unquantized_prompt_logits"].get<std::vector<double>>()}},
          "prompt");
      continue;
    }
    EXPECT_LT(worstDifference(logits, ref["prompt_logits"]), 2e-3);
    // The greedy first token must match the reference's, and one step on its embedding must
    // reproduce the next logits.
    const int32_t first = Qwen3AsrTextDecoder::bestToken(logits);
    EXPECT_EQ(first, ref["first"].get<int32_t>());
    const auto next = decoder.step(decoder.embed(first));
    EXPECT_LT(worstDifference(next, ref["next_logits"]), 2e-3);
  }
}

TEST(Qwen3ASRConfig, ReadsBothNestingsAndTiesTheOutputLayerByDefault) {
  const Json text = {{"hidden_size", 64},        {"num_hidden_layers", 2},
                     {"num_attention_heads", 4}, {"num_key_value_heads", 2},
                     {"head_dim", 16},           {"intermediate_size", 128},
                     {"vocab_size", 1000}};
  const Json audio = {{"d_model", 32}, {"encoder_attention_heads", 4}, {"output_dim", 64}};
  // Top-level audio_config and text_config are read; when tie_word_embeddings is absent, the
  // output layer is tied.
  const auto flat = Qwen3ASRConfig::fromJson({{"audio_config", audio}, {"text_config", text}});
  EXPECT_TRUE(flat.text.tieWordEmbeddings);
  EXPECT_EQ(flat.audio.dModel, 32);
  EXPECT_EQ(flat.audio.layers, 18);  // absent keys keep the 0.6B values
  Json untied = text;
  untied["tie_word_embeddings"] = false;
  // The same keys nested under thinker_config are read too, and here an explicit false unties the
  // output layer.
  const auto nested = Qwen3ASRConfig::fromJson(
      {{"thinker_config", {{"audio_config", audio}, {"text_config", untied}}}});
  EXPECT_FALSE(nested.text.tieWordEmbeddings);
  // A missing audio_config is rejected, and so is an output_dim of 96 that differs from the text
  // hidden_size of 64.
  EXPECT_THROW(Qwen3ASRConfig::fromJson({{"text_config", text}}), qwen3::ConfigError);
  Json wide = audio;
  wide["output_dim"] = 96;
  EXPECT_THROW(Qwen3ASRConfig::fromJson({{"audio_config", wide}, {"text_config", text}}),
               qwen3::ConfigError);
}

TEST(Qwen3AsrEncoder, RowsPerFrameCount) {
  // The default chunk is 100 frames giving 13 rows. A partial chunk follows three halvings that
  // round up, e.g. 9 → 5 → 3 → 2 and 50 → 25 → 13 → 7, so 1234 = 12 × 100 + 34 gives 12 × 13 + 5 =
  // 161, and 3000 gives 30 × 13 = 390.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0}, {1, 1}, {8, 1}, {9, 2}, {50, 7}, {100, 13}, {1234, 161}, {2800, 364}, {3000, 390}};
  for (const auto& [frames, rows] : cases)
    EXPECT_EQ(Qwen3AsrEncoder::outputRows(frames), rows) << frames;
}

TEST(Qwen3AsrEncoder, LengthLimitsAndEmptyInput) {
  TempDir dir;
  const auto encoder = Qwen3AsrEncoder::load(makeModel(dir / "m", {"--vocab", "512"}));
  std::vector<float> mel(128 * 3001, 0.1f);
  try {
    (void)encoder.encode(mel, 128, 3001);
    FAIL() << "3001 frames were encoded";
  } catch (const AudioModelError& e) {
    EXPECT_EQ(e.kind(), AudioModelError::Kind::inferenceFailed);
    EXPECT_EQ(e.operation(), "CoreML encoder");
    EXPECT_TRUE(e.reason().starts_with("Audio too long: 3001 mel frames exceeds fixed shape 3000"))
        << e.reason();
  }
  // Exactly 3000 frames is accepted.
  EXPECT_EQ(encoder.encode(mel, 128, 3000).outputLength, 390);
  // Empty input gives zero rows, but the shape still carries batch 1 and width 64.
  const auto empty = encoder.encode({}, 128, 0);
  EXPECT_EQ(empty.outputLength, 0);
  EXPECT_EQ(empty.embeddings.shape, (std::vector<int64_t>{1, 0, 64}));
  // 250 frames are two full chunks plus 50 frames: 13 + 13 + 7.
  EXPECT_EQ(encoder.encode(mel, 128, 250).outputLength, 13 + 13 + 7);
}

TEST(Qwen3AsrTextDecoder, BestTokenRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> logits;
    std::optional<int32_t> excluding;
    int32_t best;
  } cases[] = {
      {{0.1f, 3.0f, 2.0f}, std::nullopt, 1},
      {{0.1f, 3.0f, 2.0f}, 1, 2},             // the best is excluded: the next best
      {{5.0f, 1.0f, 5.0f}, std::nullopt, 0},  // ties: the lower id
      {{nan, 1.0f, nan}, std::nullopt, 1},    // NaN never wins
      {{nan, nan}, std::nullopt, 0},
      {{-inf, -inf, -inf}, std::nullopt, 0},
      {{}, std::nullopt, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Qwen3AsrTextDecoder::bestToken(c.logits, c.excluding), c.best);
  const std::vector<float> logits{1.5f, -2.0f};
  EXPECT_EQ(Qwen3AsrTextDecoder::logit(logits, 1), -2.0f);
  // An id past the end of the logits reads as -inf.
  EXPECT_EQ(Qwen3AsrTextDecoder::logit(logits, 7), -inf);
}

// Runs `f` and returns the reason of the AudioModelError it throws.
template <class F>
std::string inferenceReason(F f, const char* operation) {
  // If f returns normally, the test fails and an empty string is returned. Exceptions that are not
  // AudioModelError pass through uncaught.
  try {
    f();
  } catch (const AudioModelError& e) {
    EXPECT_EQ(e.kind(), AudioModelError::Kind::inferenceFailed);
    EXPECT_EQ(e.operation(), operation);
    return e.reason();
  }
  ADD_FAILURE() << "no AudioModelError";
  return {};
}

class SmallDecoder : public ::testing::Test {
 protected:
  // A decoder with a 512-token vocabulary is generated once for the suite.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    makeModel(dir_->path() / "m", {"--vocab", "512"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path folder() { return dir_->path() / "m"; }
  static TempDir* dir_;
};
TempDir* SmallDecoder::dir_ = nullptr;

TEST_F(SmallDecoder, ValidatesEmbeddingArrays) {
  const auto decoder = Qwen3AsrTextDecoder::load(folder());
  const char* op = "CoreML audio embedding";
  // A 1 × 3 × 64 array: two rows give 2 × 64 = 128 floats, and zero rows give an empty result.
  const auto rows = EmbeddingArray::fromFloats({1, 3, 64}, std::vector<float>(3 * 64, 0.5f));
  EXPECT_EQ(decoder.audioEmbeddingRows(rows, 2).size(), 128u);
  EXPECT_TRUE(decoder.audioEmbeddingRows(rows, 0).empty());

  EmbeddingArray bf16 = rows;
  // Only the dtype tag changes; BF16 must be refused, not read as Float32.
  bf16.dtype = runtime::DType::BF16;
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRows(bf16, 0); }, op),
            "Unsupported embeddings dtype (raw " +
                std::to_string(static_cast<int>(runtime::DType::BF16)) +
                ") — expected Float16, Float32 or Float64. Reading it as Float32 would silently "
                "corrupt every value.");
  const auto narrow = EmbeddingArray::fromFloats({1, 3, 32}, std::vector<float>(96, 0.0f));
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRows(narrow, 1); }, op),
            "Embedding width mismatch: buffer shape [1, 3, 32] does not end in hidden size 64");
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRows(rows, -1); }, op),
            "Negative row count -1");
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRows(rows, 4); }, op),
            "Requested 4 embedding rows but buffer shape [1, 3, 64] holds 3");
  const auto flat = EmbeddingArray::fromFloats({64}, std::vector<float>(64, 0.0f));
  EXPECT_EQ(decoder.audioEmbeddingRows(flat, 1).size(), 64u);  // a 1-D array holds one row

  // A single row comes back as 1 × 1 × 64. Index 3 is reported as a request for 4 rows, one more
  // than the index.
  EXPECT_EQ(decoder.audioEmbeddingRow(rows, 2).shape, (std::vector<int64_t>{1, 1, 64}));
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRow(EmbeddingArray{}, 0); }, op),
            "Embeddings have no trailing dimension (shape [])");
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRow(rows, -2); }, op),
            "Negative embedding index -2");
  EXPECT_EQ(inferenceReason([&] { decoder.audioEmbeddingRow(rows, 3); }, op),
            "Requested 4 embedding rows but buffer shape [1, 3, 64] holds 3");
}

TEST_F(SmallDecoder, BatchesAndPositions) {
  auto decoder = Qwen3AsrTextDecoder::load(folder());
  EXPECT_GE(decoder.usableLength(), Qwen3AsrTextDecoder::longestTranscription);
  std::vector<int32_t> ids(300);
  // The ids 0..299 all lie inside the 512-token vocabulary, and prefill returns one logit per
  // vocabulary entry.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i % 500);
  // Three batches of 128, 128 and 44 rows; the logits are those of the last row.
  EXPECT_EQ(decoder.prefill(ids).size(), 512u);
  EXPECT_EQ(decoder.currentPosition(), 300);
  decoder.reset();
  EXPECT_EQ(decoder.currentPosition(), 0);
  // Id 512 equals the vocabulary size, so it has no embedding.
  EXPECT_EQ(inferenceReason([&] { decoder.embed(512); }, "CoreML embedding"),
            "Missing embedding output");
  // A batch that would pass the usable length fails and leaves the position.
  const std::vector<float> rows(static_cast<std::size_t>(128 * 64), 0.1f);
  while (decoder.currentPosition() + 128 <= decoder.usableLength()) decoder.prefill(rows, 0, 128);
  // The loop stops when the next 128-row batch would pass the usable length, so the call below
  // must fail.
  const int64_t before = decoder.currentPosition();
  EXPECT_FALSE(inferenceReason([&] { decoder.prefill(rows, 0, 128); }, "CoreML decoder").empty());
  // The failed batch must not advance the position.
  EXPECT_EQ(decoder.currentPosition(), before);
}

TEST(Qwen3AsrTextDecoder, BatchSizeFromTheExportsSettings) {
  TempDir dir;
  const fs::path folder = makeModel(dir / "m", {"--vocab", "512"});
  // A listed enumerated_t gives the batch size (64 here); an empty list or a non-array falls back
  // to 128.
  auto config = nlohmann::json::parse(testing::readFile(folder / "config.json"));
  struct Case {
    nlohmann::json value;
    int64_t batch;
  } cases[] = {{nlohmann::json::array({64, 128}), 64}, {nlohmann::json::array(), 128}, {"x", 128}};
  for (const auto& c : cases) {
    config["enumerated_t"] = c.value;
    // The same folder is rewritten for each case, so each load sees only that case's value.
    testing::writeFile(folder / "config.json", config.dump());
    EXPECT_EQ(Qwen3AsrTextDecoder::load(folder).batchSize(), c.batch) << c.value;
  }
}

TEST(Qwen3AsrModel, MissingPartsFailToLoad) {
  // Each case drops one tensor, and the error names the part that could not load and starts with
  // that part's message.
  struct Case {
    std::vector<std::string> options;
    const char* modelId;
    const char* reasonStart;
  } cases[] = {
      {{"--drop", "audio_tower.conv2d2.weight"}, "encoder", "CoreML encoder not found at "},
      {{"--drop", "model.embed_tokens.weight"}, "embedding", "CoreML embedding not found in "},
      {{"--drop", "model.layers.0.mlp.up_proj.weight"},
       "decoder_part1",
       "CoreML decoder_part1 not found in "},
      {{"--drop", "model.norm.weight"}, "decoder_part2", "CoreML decoder_part2 not found in "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto options = c.options;
    options.insert(options.end(), {"--vocab", "512"});
    // Each case gets a fresh folder so the dropped tensors do not accumulate.
    const fs::path folder = makeModel(dir / "m", options);
    try {
      Qwen3AsrModel model(folder, folder);
      ADD_FAILURE() << c.modelId << ": loaded";
    } catch (const AudioModelError& e) {
      EXPECT_EQ(e.kind(), AudioModelError::Kind::modelLoadFailed);
      EXPECT_EQ(e.modelId(), c.modelId);
      EXPECT_TRUE(e.reason().starts_with(c.reasonStart)) << e.reason();
    }
  }
  // An empty folder fails at the encoder, the first part loaded, and names the model.safetensors
  // path it looked for.
  TempDir empty;
  try {
    Qwen3AsrModel model(empty.path(), empty.path());
    ADD_FAILURE() << "an empty folder loaded";
  } catch (const AudioModelError& e) {
    EXPECT_EQ(e.modelId(), "encoder");
    EXPECT_EQ(e.reason(), "CoreML encoder not found at " + (empty / "model.safetensors").string());
  }
  std::stop_source stop;
  // Stop is requested before construction, so loading must end with Cancelled.
  stop.request_stop();
  EXPECT_THROW(Qwen3AsrModel(empty.path(), empty.path(), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace orvallo
