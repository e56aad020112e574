// What the decoders' tests share: a tiny model written by a generator script of
// tests/fixtures/ together with its float64 numpy reference, the checks against that reference,
// and a suite fixture that makes one such model for all its tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inference/prompt_fidelity.h"
#include "inference/runtime/ops.h"
#include "support/test_paths.h"

namespace orvallo::testing {

struct ReferenceModel {
  std::filesystem::path folder;
  nlohmann::json reference;

  std::vector<int32_t> prompt() const { return reference["prompt"].get<std::vector<int32_t>>(); }
  std::vector<int32_t> greedy() const { return reference["greedy"].get<std::vector<int32_t>>(); }
};

// Runs tests/fixtures/<script> to write a model into `folder`.
inline CommandResult runModelScript(const std::string& script, const std::filesystem::path& folder,
                                    const std::vector<std::string>& options) {
  std::vector<std::string> argv{python3(), (sourceDir() / "tests/fixtures" / script).string(),
                                folder.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return runCommand(argv);
}

// A model in dir/"model" and its reference.
inline ReferenceModel makeReferenceModel(const std::string& script, const TempDir& dir,
                                         const std::vector<std::string>& options) {
  const auto folder = dir.path() / "model";
  const auto result = runModelScript(script, folder, options);
  if (result.exitCode != 0) throw std::runtime_error("fixture generator failed: " + result.err);
  std::ifstream in(folder / "reference.json");
  return ReferenceModel{folder, nlohmann::json::parse(in)};
}

// Our float32 run against the float64 reference: differences come from rounding only.
inline void expectLogitsNear(std::span<const float> ours, const nlohmann::json& reference) {
  ASSERT_EQ(ours.size(), reference.size());
  double worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(ours[i] - reference[i].get<double>()));
  EXPECT_LT(worst, 2e-3);
}

// Greedy decoding from a reset decoder: the prompt, then `count` most likely ids. The prompt is
// read at once (a quantized model's prompt rows rounded by the many-row product) or, with
// `oneByOne`, one row at a time as decoding reads them (the float class).
template <class Decoder>
std::vector<int32_t> greedy(Decoder& decoder, std::span<const int32_t> prompt, int count,
                            bool oneByOne = false) {
  decoder.reset();
  if (oneByOne)
    for (const int32_t& id : prompt) decoder.appendTokens(std::span<const int32_t>(&id, 1));
  else
    decoder.appendTokens(prompt);
  std::vector<int32_t> ids;
  for (int i = 0; i < count; ++i) {
    int32_t next = runtime::argmax(decoder.logits());
    ids.push_back(next);
    decoder.appendTokens(std::span<const int32_t>(&next, 1));
  }
  return ids;
}

// The prompt read at once, then again from a reset decoder in pieces that end at each of
// `cuts` (the rest last). Not bit for bit since rows are rounded to 8-bit digits: attention
// adds in another order across the pieces, a value on a rounding boundary may then take the
// neighbouring digit, and rows appended alone are read in float. Both readings are held to
// the quantization budget.
template <class Decoder>
void expectPrefillInPiecesWithinBudget(Decoder& decoder, const ReferenceModel& model,
                                       std::initializer_list<std::size_t> cuts) {
  const std::vector<int32_t> ids = model.prompt();
  decoder.reset();
  decoder.appendTokens(ids);
  const std::vector<float> whole(decoder.logits().begin(), decoder.logits().end());
  decoder.reset();
  const std::span<const int32_t> all(ids);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    decoder.appendTokens(all.subspan(from, cut - from));
    from = cut;
  }
  decoder.appendTokens(all.subspan(from));
  EXPECT_EQ(decoder.length(), static_cast<int64_t>(ids.size()));
  const std::size_t last = ids.size() - 1;
  const auto quantized =
      model.reference["quantized_prompt_logits"][last].get<std::vector<double>>();
  const auto unquantized =
      model.reference["unquantized_prompt_logits"][last].get<std::vector<double>>();
  expectWithinQuantizationBudget(
      {{whole, quantized, unquantized},
       {{decoder.logits().begin(), decoder.logits().end()}, quantized, unquantized}},
      "whole prompt and prompt in pieces");
}

// The developer program's generate-ids prints the reference's greedy ids for its prompt.
inline void expectGenerateIdsPrintsGreedyIds(const ReferenceModel& model) {
  std::string ids;
  for (int32_t id : model.prompt()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  const auto expected = model.greedy();
  std::string line;
  for (int32_t id : expected) line += (line.empty() ? "" : " ") + std::to_string(id);
  const auto result =
      runCommand({devToolPath().string(), "generate-ids", "--model", model.folder.string(), "--ids",
                  ids, "--max-new", std::to_string(expected.size())});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, line + "\n");
}

// A parameter of the tests that run over generated models: the generator's options, and a
// name that is also the case's name in the test's name.
struct ModelVariant {
  const char* name;
  std::vector<std::string> options;
};
inline void PrintTo(const ModelVariant& variant, std::ostream* out) {
  *out << variant.name;
}
inline std::string variantName(const ::testing::TestParamInfo<ModelVariant>& info) {
  return info.param.name;
}

// One model for every test of a suite. `Maker` names the generator script (`script`) and its
// options (`options()`).
template <class Maker>
class SharedReferenceModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    model_ = new ReferenceModel(makeReferenceModel(Maker::script, *dir_, Maker::options()));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  static std::vector<int32_t> prompt() { return model_->prompt(); }

  static inline TempDir* dir_ = nullptr;
  static inline ReferenceModel* model_ = nullptr;
};

}  // namespace orvallo::testing
