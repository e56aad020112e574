// The Qwen3.5 hybrid decoder against an independent float64 numpy forward pass over tiny
// models generated in the layout of the MLX export.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "inference/prompt_fidelity.h"
#include "inference/qwen3/qwen35_decoder.h"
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

// Python generator of the tiny models and their float64 references, shared by every test here.
constexpr const char* kScript = "qwen35_model.py";

// One run per ModelVariant, each with its own model made from the variant's options.
class Qwen35MatchesReference : public ::testing::TestWithParam<ModelVariant> {};

// Prefill, then decoding token by token from the kept state; a reset in between must start
// the second run from zeros again. The prompt read at once goes through the many-row product,
// which rounds its rows to 8-bit digits: its next-token distributions are held to the
// quantization budget (prompt_fidelity.h); decoding keeps the reference's greedy ids.
TEST_P(Qwen35MatchesReference, LogitsAndGreedyIds) {
  TempDir dir;
  const ReferenceModel m = testing::makeReferenceModel(kScript, dir, GetParam().options);
  auto decoder = Qwen35Decoder::load(m.folder);
  const auto prompt = m.reference["prompt"].get<std::vector<int32_t>>();
  const auto expected = m.reference["greedy"].get<std::vector<int32_t>>();

  // Whole-prompt prefill first, to check that length counts every token read.
  decoder.appendTokens(prompt);
  EXPECT_EQ(decoder.length(), static_cast<int64_t>(prompt.size()));
  testing::expectPrefixesWithinBudget(
      m.reference,
      [&](std::size_t length) {
        // Each prefix is read afresh from an empty state, as expectPrefixesWithinBudget requires.
        decoder.reset();
        decoder.appendTokens(std::span<const int32_t>(prompt).first(length));
        return std::vector<float>(decoder.logits().begin(), decoder.logits().end());
      },
      GetParam().name);
  // Called twice on the same decoder, which still holds the shortest prefix. Both calls must give
  // the reference ids, so nothing from the prefix reads or from the first run leaks into the
  // second.
  EXPECT_EQ(greedy(decoder, prompt, static_cast<int>(expected.size()), true), expected);
  EXPECT_EQ(greedy(decoder, prompt, static_cast<int>(expected.size()), true), expected);
}

// Variants cover 4- and 8-bit weights, grouped and ungrouped key-value heads, group sizes 32 and
// 128, f16 and f32 floats, a flat config, untied output layers, odd value-head sizes and a prompt
// longer than one prefill chunk. testing::variantName names each run.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Qwen35MatchesReference,
    ::testing::Values(
        ModelVariant{"q4_grouped_kv", {"--bits", "4", "--kv-heads", "2"}},
        ModelVariant{"q4_ungrouped_kv_group32",
                     {"--bits", "4", "--kv-heads", "4", "--group-size", "32"}},
        ModelVariant{"q8_grouped_kv", {"--bits", "8", "--kv-heads", "2", "--layer-types"}},
        ModelVariant{
            "q8_ungrouped_kv_group128_f32",
            {"--bits", "8", "--kv-heads", "4", "--group-size", "128", "--float-dtype", "f32"}},
        ModelVariant{"q4_f16_flat_config",
                     {"--bits", "4", "--float-dtype", "f16", "--flat-config"}},
        ModelVariant{"q8_untied", {"--bits", "8", "--untied"}},
        // Without the key, a stored lm_head says the output layer is its own.
        ModelVariant{"q4_untied_without_the_key", {"--untied", "--omit-tie"}},
        // Value heads of 24 and of 12 values: the delta rule's paths for sizes that are not a
        // multiple of 32, and not of 8.
        ModelVariant{"q4_value_heads_of_24", {"--group-size", "32", "--linear-value-dim", "24"}},
        ModelVariant{
            "q4_odd_value_heads",
            {"--group-size", "32", "--linear-value-heads", "8", "--linear-value-dim", "12"}},
        // Longer than one prefill chunk: the chunk boundary carries the convolution rows and
        // the recurrent memory over.
        ModelVariant{"q4_long_prompt",
                     {"--bits", "4", "--prompt-length", "600", "--max-new", "3"}}),
    testing::variantName);

// A 40-token prompt with 4 new tokens, for the tests below that need one small model rather than a
// sweep of layouts.
struct SmallModel {
  static constexpr const char* script = kScript;
  static std::vector<std::string> options() { return {"--prompt-length", "40", "--max-new", "4"}; }
};
using Qwen35DecoderTest = testing::SharedReferenceModelTest<SmallModel>;

TEST_F(Qwen35DecoderTest, PrefillInPiecesEqualsOnePrefill) {
  auto decoder = Qwen35Decoder::load(model_->folder);
  // The first piece is shorter than the convolution window.
  testing::expectPrefillInPiecesWithinBudget(decoder, *model_, {2, 3, 23});
}

// Logits and ids must be bitwise equal with 1 and 8 threads, and each run resets first so both
// start from zeros. The pool's own count is restored before the checks so that later tests run as
// before.
TEST_F(Qwen35DecoderTest, OneAndEightThreadsGiveIdenticalResults) {
  auto& pool = runtime::ThreadPool::global();
  const int threads = pool.threads();
  auto decoder = Qwen35Decoder::load(model_->folder);
  std::vector<std::vector<float>> logits;
  std::vector<std::vector<int32_t>> ids;
  for (int n : {1, 8}) {
    pool.setThreads(n);
    decoder.reset();
    decoder.appendTokens(prompt());
    logits.emplace_back(decoder.logits().begin(), decoder.logits().end());
    ids.push_back(greedy(decoder, prompt(), 4));
  }
  pool.setThreads(threads);
  EXPECT_EQ(logits[0], logits[1]);
  EXPECT_EQ(ids[0], ids[1]);
}

// Stop is requested before the call, so it throws before anything is committed: the length stays 0
// and no logits exist.
TEST_F(Qwen35DecoderTest, CancellationStopsBeforeTheNextChunk) {
  auto decoder = Qwen35Decoder::load(model_->folder);
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(decoder.appendTokens(prompt(), source.get_token()), Cancelled);
  EXPECT_EQ(decoder.length(), 0);
  EXPECT_TRUE(decoder.logits().empty());
}

TEST_F(Qwen35DecoderTest, RefusesTokensOutsideTheVocabularyAndBeyondTheContext) {
  auto decoder = Qwen35Decoder::load(model_->folder);
  // Token 300 lies outside the tiny model's vocabulary, and the whole call is refused, so even the
  // valid token 1 is not appended.
  const std::vector<int32_t> outside{1, 300};
  EXPECT_THROW(decoder.appendTokens(outside), std::out_of_range);
  EXPECT_EQ(decoder.length(), 0);

  auto config = Qwen35Config::load(model_->folder);
  // A context of 10 positions: 8 tokens fit, and 3 more would make 11, so that call throws
  // length_error and keeps the 8 already read.
  config.maxPositions = 10;
  Qwen35Decoder small(runtime::Weights::open(model_->folder), config);
  const std::vector<int32_t> ids(8, 5);
  small.appendTokens(ids);
  EXPECT_THROW(small.appendTokens(std::span(ids).first(3)), std::length_error);
  EXPECT_EQ(small.length(), 8);
}

TEST_F(Qwen35DecoderTest, GenerateIdsCommandReadsTheFolderKind) {
  testing::expectGenerateIdsPrintsGreedyIds(*model_);
}

// Folders that must be refused with the tensor named, never guessed at.
struct Broken {
  const char* name;
  std::vector<std::string> options;
  std::string tensor;
  std::string words;  // part of the message
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Broken& broken, std::ostream* out) {
  *out << broken.name;
}

class Qwen35BrokenFolder : public ::testing::TestWithParam<Broken> {};

// The script must succeed in writing the broken folder, so any failure below is the loader's.
TEST_P(Qwen35BrokenFolder, FailsNamingTheTensor) {
  TempDir dir;
  const auto folder = dir.path() / "model";
  const auto made = testing::runModelScript(kScript, folder, GetParam().options);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  try {
    Qwen35Decoder::load(folder);
    FAIL() << "loaded a broken folder";
  } catch (const runtime::WeightError& e) {
    EXPECT_EQ(e.tensor(), GetParam().tensor);
    EXPECT_NE(std::string(e.what()).find(GetParam().tensor), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().words), std::string::npos) << e.what();
  }
}

// For missing scales, the error names the weight tensor while its message mentions the absent
// scales.
INSTANTIATE_TEST_SUITE_P(
    Folders, Qwen35BrokenFolder,
    ::testing::Values(
        Broken{"missing_tensor",
               {"--drop", "language_model.model.layers.1.self_attn.k_norm.weight"},
               "language_model.model.layers.1.self_attn.k_norm.weight",
               "missing"},
        Broken{"missing_scales",
               {"--drop", "language_model.model.layers.2.linear_attn.in_proj_b.scales"},
               "language_model.model.layers.2.linear_attn.in_proj_b.weight",
               "in_proj_b.scales"},
        Broken{"wrong_shape",
               {"--truncate", "language_model.model.layers.0.linear_attn.dt_bias"},
               "language_model.model.layers.0.linear_attn.dt_bias",
               "shape"},
        Broken{"wrong_shape_quantized",
               {"--truncate", "language_model.model.layers.3.self_attn.q_proj.weight"},
               "language_model.model.layers.3.self_attn.q_proj.weight",
               "shape"},
        Broken{"unconverted_conv_weight",
               {"--unconverted-conv"},
               "language_model.model.layers.0.linear_attn.conv1d.weight",
               "convert"}),
    [](const auto& broken) { return std::string(broken.param.name); });

TEST(Qwen35ConfigTest, ReadsTheExportLayout) {
  // rotaryDim is head_dim 256 times partial_rotary_factor 0.25, which is 64. With 24 layers and a
  // full-attention interval of 4, six layers are full attention, layer 3 among them and layer 4
  // not. The per-module entry overrides the 4-bit default with 8 bits.
  const auto c = Qwen35Config::fromJson(Json::parse(R"({
    "model_type": "qwen3_5",
    "quantization": {"group_size": 64, "bits": 4, "mode": "affine",
      "language_model.model.layers.0.linear_attn.in_proj_b": {"group_size": 64, "bits": 8}},
    "text_config": {"model_type": "qwen3_5_text", "hidden_size": 1024, "num_hidden_layers": 24,
      "intermediate_size": 3584, "vocab_size": 248320, "tie_word_embeddings": true,
      "num_attention_heads": 8, "num_key_value_heads": 2, "head_dim": 256,
      "rope_parameters": {"rope_theta": 10000000, "partial_rotary_factor": 0.25},
      "linear_num_key_heads": 16, "linear_num_value_heads": 16, "linear_key_head_dim": 128,
      "linear_value_head_dim": 128, "linear_conv_kernel_dim": 4, "full_attention_interval": 4}})"));
  EXPECT_EQ(c.rotaryDim, 64);
  EXPECT_EQ(c.convChannels(), 6144);
  EXPECT_EQ(c.fullAttentionLayers(), 6);
  EXPECT_EQ(c.layerKinds[3], Qwen35Config::LayerKind::fullAttention);
  EXPECT_EQ(c.layerKinds[4], Qwen35Config::LayerKind::linearAttention);
  EXPECT_DOUBLE_EQ(c.ropeTheta, 1e7);
  ASSERT_TRUE(c.quantization.has_value());
  EXPECT_EQ(c.quantization->bits, 4);
  EXPECT_EQ(c.moduleQuantization.at("language_model.model.layers.0.linear_attn.in_proj_b").bits, 8);
  // Only model_type qwen3_5 is recognised; plain qwen3 is not.
  EXPECT_TRUE(isQwen35Config(Json::parse(R"({"model_type": "qwen3_5"})")));
  EXPECT_FALSE(isQwen35Config(Json::parse(R"({"model_type": "qwen3"})")));
}

// Sizes come from a downloaded file: each is checked before anything is allocated from it.
TEST(Qwen35ConfigTest, RefusesSizesBeyondTheLimitsNamingTheKey) {
  // A minimal valid config without a text_config wrapper. Each case below changes one key and must
  // fail with a ConfigError naming that key.
  const Json base = Json::parse(R"({"hidden_size": 64, "num_hidden_layers": 2,
    "intermediate_size": 96, "vocab_size": 10, "num_attention_heads": 2, "head_dim": 16,
    "linear_num_key_heads": 2, "linear_num_value_heads": 2, "linear_key_head_dim": 8,
    "linear_value_head_dim": 8, "linear_conv_kernel_dim": 4})");
  EXPECT_NO_THROW(Qwen35Config::fromJson(base));
  // Cases: a vocabulary of 2^40, a negative layer count, a kernel and a value dimension of 100000,
  // a size given as a string, and layer_types with one entry for two layers.
  const std::pair<const char*, Json> cases[] = {
      {"vocab_size", Json(int64_t{1} << 40)},
      {"num_hidden_layers", Json(-3)},
      {"linear_conv_kernel_dim", Json(100000)},
      {"linear_value_head_dim", Json(100000)},
      {"hidden_size", Json("64")},
      {"layer_types", Json::array({"linear_attention"})},
  };
  for (const auto& [key, value] : cases) {
    Json config = base;
    config[key] = value;
    try {
      Qwen35Config::fromJson(config);
      ADD_FAILURE() << key << " accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvallo::qwen3
