// The decoder against an independent numpy forward pass over tiny generated models.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "inference/prompt_fidelity.h"
#include "inference/qwen3/qwen3_decoder.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"
#include "platform/errors.h"
#include "reference_model.h"
#include "support/test_paths.h"

namespace orvallo::qwen3 {
namespace {

using orvallo::testing::greedy;
using orvallo::testing::ModelVariant;
using orvallo::testing::ReferenceModel;
using orvallo::testing::TempDir;

constexpr const char* kScript = "qwen3_model.py";

// A prompt read at once goes through the many-row product, which rounds the rows of a quantized
// model to 8-bit digits; the reference's next-token distributions after each of (up to 16 of)
// the prompt's prefixes, and after the ready-made rows, are held to the quantization budget.
void expectPrefillWithinBudget(Qwen3Decoder& decoder, const ReferenceModel& m, const char* name) {
  const auto prompt = m.reference["prompt"].get<std::vector<int32_t>>();
  testing::expectPrefixesWithinBudget(
      m.reference,
      [&](std::size_t length) {
        decoder.reset();
        decoder.appendTokens(std::span<const int32_t>(prompt).first(length));
        return std::vector<float>(decoder.logits().begin(), decoder.logits().end());
      },
      std::string(name) + " prompt");

  decoder.reset();
  const auto rows = m.reference["rows"].get<std::vector<float>>();
  const auto rowPositions = m.reference["positions"].get<std::vector<int32_t>>();
  const auto mask = m.reference["mask"].get<std::vector<float>>();
  decoder.appendEmbeddings(rows, {rowPositions, mask});
  testing::expectWithinQuantizationBudget(
      {{{decoder.logits().begin(), decoder.logits().end()},
        m.reference["quantized_rows_logits"].back().get<std::vector<double>>(),
        m.reference["unquantized_rows_logits"].back().get<std::vector<double>>()}},
      std::string(name) + " ready-made rows");
}

class DecoderMatchesReference : public ::testing::TestWithParam<ModelVariant> {};

TEST_P(DecoderMatchesReference, LogitsAndGreedyIds) {
  TempDir dir;
  const ReferenceModel m = testing::makeReferenceModel(kScript, dir, GetParam().options);
  auto decoder = Qwen3Decoder::load(m.folder);
  const auto prompt = m.reference["prompt"].get<std::vector<int32_t>>();
  const auto expected = m.reference["greedy"].get<std::vector<int32_t>>();

  // Decoding one row at a time keeps the reference's greedy ids.
  EXPECT_EQ(greedy(decoder, prompt, static_cast<int>(expected.size()), true), expected);
  if (m.reference.contains("quantized_prompt_logits")) {
    expectPrefillWithinBudget(decoder, m, GetParam().name);
    return;
  }
  // Unquantized models compute in float throughout: rounding only.
  decoder.reset();
  decoder.appendTokens(prompt);
  testing::expectLogitsNear(decoder.logits(), m.reference["prompt_logits"]);

  // Ready-made rows with their own positions and mask.
  decoder.reset();
  const auto rows = m.reference["rows"].get<std::vector<float>>();
  const auto positions = m.reference["positions"].get<std::vector<int32_t>>();
  const auto mask = m.reference["mask"].get<std::vector<float>>();
  decoder.appendEmbeddings(rows, {positions, mask});
  testing::expectLogitsNear(decoder.logits(), m.reference["rows_logits"]);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecoderMatchesReference,
    ::testing::Values(
        ModelVariant{"bf16_tied", {"--format", "bf16"}},
        ModelVariant{"f32_untied", {"--format", "f32", "--untied"}},
        ModelVariant{"f16_sharded", {"--format", "f16", "--shards", "3"}},
        ModelVariant{"q4_group32", {"--format", "q4", "--group-size", "32"}},
        ModelVariant{"q4_group64_untied", {"--format", "q4", "--group-size", "64", "--untied"}},
        ModelVariant{"q4_group128", {"--format", "q4", "--group-size", "128"}},
        ModelVariant{"q8_group64", {"--format", "q8", "--group-size", "64"}},
        ModelVariant{"q8_group128_untied", {"--format", "q8", "--group-size", "128", "--untied"}},
        // Longer than one chunk: the many-row GEMM path and chunked prefill.
        ModelVariant{"q4_long_prompt",
                     {"--format", "q4", "--prompt-length", "600", "--max-new", "3"}}),
    testing::variantName);

struct SmallQ4Model {
  static constexpr const char* script = kScript;
  static std::vector<std::string> options() {
    return {"--format", "q4", "--group-size", "32", "--prompt-length", "40"};
  }
};
using DecoderTest = testing::SharedReferenceModelTest<SmallQ4Model>;

TEST_F(DecoderTest, EmbeddingRowsEqualTokenIds) {
  auto decoder = Qwen3Decoder::load(model_->folder);
  const auto ids = prompt();
  decoder.appendTokens(ids);
  const std::vector<float> fromIds(decoder.logits().begin(), decoder.logits().end());

  std::vector<float> rows(ids.size() * static_cast<std::size_t>(decoder.config().hiddenSize));
  decoder.embed(ids, rows.data());
  decoder.reset();
  decoder.appendEmbeddings(rows);
  for (std::size_t i = 0; i < fromIds.size(); ++i) ASSERT_FLOAT_EQ(decoder.logits()[i], fromIds[i]);
}

TEST_F(DecoderTest, PrefillInPiecesEqualsOnePrefill) {
  auto decoder = Qwen3Decoder::load(model_->folder);
  testing::expectPrefillInPiecesWithinBudget(decoder, *model_, {13, 14});
}

// A long append runs as chunks of kChunkRows rows whose buffers it sizes once: a last chunk of
// a few rows (which takes the separate gate and up products) gives exactly what appending the
// same rows as two calls gives (the second in the buffers the first sized), and what decoding
// those rows one by one gives, to the rounding of the cache.
TEST_F(DecoderTest, ChunksOfOneAppendEqualSeparateAppends) {
  const auto chunk = static_cast<std::size_t>(Qwen3Decoder::kChunkRows);
  std::vector<int32_t> ids;
  const auto base = prompt();
  while (ids.size() < chunk + 2) ids.push_back(base[ids.size() % base.size()]);
  const std::span<const int32_t> all(ids);
  auto decoder = Qwen3Decoder::load(model_->folder);
  decoder.appendTokens(all);
  const std::vector<float> once(decoder.logits().begin(), decoder.logits().end());
  decoder.reset();
  decoder.appendTokens(all.first(chunk));
  decoder.appendTokens(all.subspan(chunk));
  EXPECT_EQ(decoder.length(), static_cast<int64_t>(chunk + 2));
  EXPECT_EQ(std::vector<float>(decoder.logits().begin(), decoder.logits().end()), once);
  decoder.reset();
  decoder.appendTokens(all.first(chunk));
  decoder.appendTokens(all.subspan(chunk, 1));
  decoder.appendTokens(all.subspan(chunk + 1));
  float worst = 0;
  for (std::size_t i = 0; i < once.size(); ++i)
    worst = std::max(worst, std::abs(decoder.logits()[i] - once[i]));
  EXPECT_LT(worst, 1e-3f);
}

// The chunk buffers stay from one many-row append to the next, across resets, and are given
// back when a row is decoded: prompts longer, then shorter, then longer again, each followed
// by one decoded row, give on one decoder exactly what they give on fresh ones.
TEST_F(DecoderTest, PromptsOfChangingLengthsOnOneDecoderEqualFreshDecoders) {
  const auto chunk = static_cast<std::size_t>(Qwen3Decoder::kChunkRows);
  std::vector<int32_t> ids;
  const auto base = prompt();
  while (ids.size() < chunk + 10) ids.push_back(base[ids.size() % base.size()]);
  const std::span<const int32_t> all(ids);
  auto reused = Qwen3Decoder::load(model_->folder);
  for (const std::size_t length : {chunk + 9, std::size_t{7}, std::size_t{40}, chunk + 3}) {
    SCOPED_TRACE(length);
    auto fresh = Qwen3Decoder::load(model_->folder);
    reused.reset();
    for (Qwen3Decoder* d : {&fresh, &reused}) d->appendTokens(all.first(length));
    EXPECT_EQ(std::vector<float>(reused.logits().begin(), reused.logits().end()),
              std::vector<float>(fresh.logits().begin(), fresh.logits().end()));
    for (Qwen3Decoder* d : {&fresh, &reused}) d->appendTokens(all.subspan(length, 1));
    EXPECT_EQ(std::vector<float>(reused.logits().begin(), reused.logits().end()),
              std::vector<float>(fresh.logits().begin(), fresh.logits().end()));
  }
}

TEST_F(DecoderTest, ResultsDoNotDependOnThreadCount) {
  auto& pool = runtime::ThreadPool::global();
  const int threads = pool.threads();
  auto decoder = Qwen3Decoder::load(model_->folder);
  pool.setThreads(1);
  decoder.appendTokens(prompt());
  const std::vector<float> single(decoder.logits().begin(), decoder.logits().end());
  pool.setThreads(std::max(threads, 4));
  decoder.reset();
  decoder.appendTokens(prompt());
  pool.setThreads(threads);
  for (std::size_t i = 0; i < single.size(); ++i) ASSERT_NEAR(decoder.logits()[i], single[i], 1e-5);
}

// Decoding one row at a time past the attention's first block of cached keys: the work is
// split differently with more threads, the results must not change.
TEST_F(DecoderTest, DecodingDoesNotDependOnThreadCount) {
  auto& pool = runtime::ThreadPool::global();
  const int threads = pool.threads();
  auto decoder = Qwen3Decoder::load(model_->folder);
  const auto ids = prompt();
  auto decode = [&](int count) {
    pool.setThreads(count);
    decoder.reset();
    decoder.appendTokens(ids);
    for (int i = 0; i < 260; ++i)
      decoder.appendTokens(
          std::span<const int32_t>(&ids[static_cast<std::size_t>(i) % ids.size()], 1));
    return std::vector<float>(decoder.logits().begin(), decoder.logits().end());
  };
  const auto single = decode(1);
  const auto many = decode(std::max(threads, 4));
  pool.setThreads(threads);
  EXPECT_EQ(decoder.length(), static_cast<int64_t>(ids.size()) + 260);
  EXPECT_EQ(single, many);
}

TEST_F(DecoderTest, CancelledAppendThrowsCancelled) {
  auto decoder = Qwen3Decoder::load(model_->folder);
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(decoder.appendTokens(prompt(), {}, source.get_token()), Cancelled);
  EXPECT_EQ(decoder.length(), 0);
}

TEST_F(DecoderTest, RejectsBadInput) {
  auto decoder = Qwen3Decoder::load(model_->folder);
  const std::vector<int32_t> outside{1, 300};
  EXPECT_THROW(decoder.appendTokens(outside), std::out_of_range);
  const std::vector<int32_t> ids{1, 2};
  const std::vector<int32_t> onePosition{0};
  EXPECT_THROW(decoder.appendTokens(ids, {onePosition, {}}), std::invalid_argument);
  const std::vector<float> shortMask(3, 0.0f);
  EXPECT_THROW(decoder.appendTokens(ids, {{}, shortMask}), std::invalid_argument);
  const std::vector<float> partialRow(5, 0.0f);
  EXPECT_THROW(decoder.appendEmbeddings(partialRow), std::invalid_argument);
  EXPECT_EQ(decoder.length(), 0);
}

TEST_F(DecoderTest, RowsBeyondTheContextAreRefused) {
  auto config = Qwen3Config::load(model_->folder);
  config.maxPositions = 10;
  Qwen3Decoder decoder(runtime::Weights::open(model_->folder), config);
  const std::vector<int32_t> ids(8, 5);
  decoder.appendTokens(ids);
  EXPECT_THROW(decoder.appendTokens(std::span(ids).first(3)), std::length_error);
  EXPECT_EQ(decoder.length(), 8);  // nothing of the refused rows was taken
  decoder.appendTokens(std::span(ids).first(2));
  EXPECT_EQ(decoder.length(), 10);
}

TEST_F(DecoderTest, GenerateIdsCommandPrintsGreedyIds) {
  testing::expectGenerateIdsPrintsGreedyIds(*model_);

  const auto bad = testing::runCommand({testing::devToolPath().string(), "generate-ids", "--model",
                                        model_->folder.string(), "--ids", "1,x", "--max-new", "2"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.err.find("--ids"), std::string::npos);
}

TEST(Qwen3ConfigTest, ReadsKeysAndDefaults) {
  const auto c = Qwen3Config::fromJson(Json::parse(R"({
    "hidden_size": 1024, "num_hidden_layers": 28, "num_attention_heads": 16,
    "num_key_value_heads": 8, "head_dim": 128, "intermediate_size": 3072, "vocab_size": 151936,
    "rms_norm_eps": 1e-06, "rope_theta": 1000000, "tie_word_embeddings": true,
    "max_position_embeddings": 40960, "quantization_config": {"group_size": 64, "bits": 4}})"));
  EXPECT_EQ(c.headDim, 128);
  EXPECT_EQ(c.kvHeads, 8);
  EXPECT_TRUE(c.tieWordEmbeddings);
  ASSERT_TRUE(c.quantization.has_value());
  EXPECT_EQ(c.quantization->bits, 4);
  EXPECT_EQ(c.quantization->groupSize, 64);
  EXPECT_DOUBLE_EQ(c.ropeTheta, 1e6);

  const auto d = Qwen3Config::fromJson(Json::parse(R"({"hidden_size": 64, "num_hidden_layers": 1,
    "num_attention_heads": 4, "intermediate_size": 96, "vocab_size": 10})"));
  EXPECT_EQ(d.headDim, 16);
  EXPECT_EQ(d.kvHeads, 4);
  EXPECT_FALSE(d.quantization.has_value());
}

TEST(Qwen3ConfigTest, NamesTheBadKey) {
  try {
    Qwen3Config::fromJson(Json::parse(R"({"hidden_size": 64, "num_hidden_layers": 1,
      "num_attention_heads": 4, "intermediate_size": "96", "vocab_size": 10})"));
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("intermediate_size"), std::string::npos);
  }
  TempDir dir;
  EXPECT_THROW(Qwen3Config::load(dir.path()), ConfigError);

  // A huge file is refused by its size, without being read.
  testing::writeFile(dir / "config.json", "{");
  std::filesystem::resize_file(dir / "config.json", std::uintmax_t{300} << 20);
  try {
    Qwen3Config::load(dir.path());
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
}

// Values no model has are refused, naming the key, before anything is sized by them.
TEST(Qwen3ConfigTest, RefusesValuesOutsideSaneBounds) {
  const struct {
    const char* key;
    const char* value;
    const char* named;
  } cases[] = {
      {"rope_theta", "0", "rope_theta"},
      {"rope_theta", "-1", "rope_theta"},
      {"rms_norm_eps", "1e300", "rms_norm_eps"},
      {"rms_norm_eps", "0", "rms_norm_eps"},
      {"head_dim", "1099511627776", "head_dim"},
      {"num_hidden_layers", "134217728", "num_hidden_layers"},
      {"vocab_size", "2000000000", "vocab_size"},
      {"intermediate_size", "1099511627776", "intermediate_size"},
      {"max_position_embeddings", "4611686018427387904", "max_position_embeddings"},
      {"quantization", R"({"bits": 1e300, "group_size": 64})", "quantization"},
      {"quantization_config", R"({"bits": 4, "group_size": -3})", "quantization_config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    Json config = Json::parse(R"({"hidden_size": 64, "num_hidden_layers": 1,
      "num_attention_heads": 4, "intermediate_size": 96, "vocab_size": 10})");
    config[c.key] = Json::parse(c.value);
    try {
      Qwen3Config::fromJson(config);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(Qwen3DecoderLoadTest, MissingTensorIsNamed) {
  TempDir dir;
  const ReferenceModel m = testing::makeReferenceModel(
      kScript, dir, {"--format", "q4", "--max-new", "1", "--shards", "2"});
  // Drop one shard's tensor from the index's point of view: remove the shard file itself.
  std::ifstream in(m.folder / "model.safetensors.index.json");
  const auto index = nlohmann::json::parse(in);
  const std::string file = index["weight_map"]["model.norm.weight"].get<std::string>();
  std::filesystem::remove(m.folder / file);
  EXPECT_THROW(Qwen3Decoder::load(m.folder), runtime::WeightError);

  TempDir other;
  const ReferenceModel n =
      testing::makeReferenceModel(kScript, other, {"--format", "bf16", "--max-new", "1"});
  auto config = Qwen3Config::load(n.folder);
  config.tieWordEmbeddings = false;  // asks for an lm_head the file does not hold
  try {
    Qwen3Decoder(runtime::Weights::open(n.folder), config);
    FAIL() << "no error";
  } catch (const runtime::WeightError& e) {
    EXPECT_EQ(e.tensor(), "lm_head.weight");
    EXPECT_NE(std::string(e.what()).find("lm_head.weight"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvallo::qwen3
