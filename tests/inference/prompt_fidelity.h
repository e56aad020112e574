// The yardstick for prompts read through the integer many-row product, which rounds the prompt's
// rows to 8-bit digits per block: an approximation of the same kind as the weights' own
// quantization, judged like it. Over the next-token distributions of a tiny reference model, the
// mean KL divergence of ours from the float64 reference of the same quantized weights must stay
// below a tenth of the divergence the quantization itself brings (the unquantized model's float64
// reference against the quantized one's).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvallo::testing {

// KL(P ‖ Q) of the softmax distributions of two rows of logits.
template <class A, class B>
double klDivergence(const A& p, const B& q) {
  const auto logSoftmax = [](const auto& z) {
    std::vector<double> out(z.begin(), z.end());
    const double top = *std::max_element(out.begin(), out.end());
    double sum = 0;
    for (double v : out) sum += std::exp(v - top);
    const double shift = top + std::log(sum);
    for (double& v : out) v -= shift;
    return out;
  };
  const auto lp = logSoftmax(p), lq = logSoftmax(q);
  if (lp.size() != lq.size()) return INFINITY;
  double kl = 0;
  for (std::size_t i = 0; i < lp.size(); ++i) kl += std::exp(lp[i]) * (lp[i] - lq[i]);
  return kl;
}

// One position's logits: ours, and the float64 references of the quantized and unquantized
// weights.
struct PositionLogits {
  std::vector<float> ours;
  std::vector<double> quantized, unquantized;
};

// The budget over the positions; the figures are printed so that a log shows the margin.
inline void expectWithinQuantizationBudget(const std::vector<PositionLogits>& positions,
                                           const std::string& what) {
  ASSERT_FALSE(positions.empty());
  double ours = 0, quantization = 0;
  for (const PositionLogits& p : positions) {
    ours += klDivergence(p.quantized, p.ours);
    quantization += klDivergence(p.unquantized, p.quantized);
  }
  ours /= static_cast<double>(positions.size());
  quantization /= static_cast<double>(positions.size());
  std::printf(
      "%s: mean KL ours %.3g, of the weights' quantization %.3g (ratio %.3g) over %zu "
      "positions\n",
      what.c_str(), ours, quantization, ours / quantization, positions.size());
  EXPECT_GT(quantization, 0.0);
  EXPECT_LT(ours, 0.1 * quantization) << what;
}

// The budget over a prompt's prefixes (every one, or 16 spread evenly up to the whole prompt on
// long ones): logitsAfter(length) reads the first `length` tokens afresh and returns the next
// token's logits; the reference holds "quantized_prompt_logits" and "unquantized_prompt_logits"
// for every position.
template <class F>
void expectPrefixesWithinBudget(const nlohmann::json& reference, F&& logitsAfter,
                                const std::string& what) {
  const std::size_t n = reference["prompt"].size();
  const std::size_t stride = std::max<std::size_t>(1, n / 16);
  std::vector<PositionLogits> positions;
  for (std::size_t length = n; length >= 1 && length <= n; length -= stride)
    positions.push_back(
        {logitsAfter(length),
         reference["quantized_prompt_logits"][length - 1].get<std::vector<double>>(),
         reference["unquantized_prompt_logits"][length - 1].get<std::vector<double>>()});
  expectWithinQuantizationBudget(positions, what);
}

}  // namespace orvallo::testing
