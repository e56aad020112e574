// Helpers shared by the runtime's kernel tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvallo::runtime::test_support {

inline std::vector<float> randomFloats(std::mt19937& rng, std::size_t n, float scale = 1.0f) {
  std::normal_distribution<float> d(0.0f, scale);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// x [rows, cols] as the integer many-row product rounds it (kernels.h: PreparedRows): per block
// of 32, step · q with the first digit only (products over 4-bit codes), or with both digits.
inline std::vector<float> roundedAsPreparedRows(const std::vector<float>& x, bool bothDigits) {
  std::vector<float> out(x.size());
  for (std::size_t b = 0; b + 32 <= x.size(); b += 32) {
    float m = 0;
    for (std::size_t e = b; e < b + 32; ++e) m = std::max(m, std::abs(x[e]));
    const float inverse = m > 0 ? 127.0f / m : 0.0f;
    const double step = m / 127.0f;
    for (std::size_t e = b; e < b + 32; ++e) {
      const float s = x[e] * inverse;
      const float first = std::nearbyint(s);
      const double rest =
          std::clamp(std::nearbyint((static_cast<double>(s) - first) * 256), -128.0, 127.0);
      out[e] = static_cast<float>(step * (first + (bothDigits ? rest / 256 : 0.0)));
    }
  }
  return out;
}

// Prints which forms of a kernel this CPU runs (`forms`, each with a `name`) and which of
// `known` it skips, so a log shows what a run covered.
template <class Forms>
void reportForms(const char* what, const Forms& forms, std::initializer_list<const char*> known) {
  std::string ran, skipped;
  for (const auto& f : forms) ran += std::string(ran.empty() ? "" : ", ") + f.name;
  for (const char* name : known)
    if (std::none_of(forms.begin(), forms.end(),
                     [&](const auto& f) { return f.name == std::string(name); }))
      skipped += std::string(skipped.empty() ? "" : ", ") + name;
  std::printf("%s run: %s; skipped (not supported by this CPU): %s\n", what, ran.c_str(),
              skipped.empty() ? "none" : skipped.c_str());
}

// Cases for the attention of one query over cached rows: key counts that are not multiples of
// the unrolling, head sizes with and without whole vectors, groups of query heads sharing one
// key/value head (an odd one above four too: the vector forms reduce its sums two heads at a
// time), masks with -infinity entries or nothing visible.
enum class OneQueryMask { none, someInfinite, allInfinite };
struct OneQueryCase {
  int64_t keys, headDim, group;
  OneQueryMask mask;
};
inline std::vector<OneQueryCase> oneQueryCases() {
  using enum OneQueryMask;
  return {{1, 64, 1, none},          {2, 128, 2, none},           {7, 128, 4, someInfinite},
          {33, 64, 2, someInfinite}, {513, 128, 2, none},         {1500, 64, 1, someInfinite},
          {1027, 128, 4, none},      {300, 256, 4, someInfinite}, {45, 256, 8, none},
          {20, 48, 3, none},         {19, 8, 2, someInfinite},    {9, 128, 2, allInfinite},
          {61, 256, 1, none},        {62, 64, 4, someInfinite},   {17, 24, 2, none},
          {5, 20, 1, someInfinite},  {23, 32, 7, someInfinite}};
}
// What a failure's trace names: the form that ran and the case.
inline std::string describe(const OneQueryCase& c, const char* form) {
  return std::string(form) + ": " + std::to_string(c.keys) + " keys, head " +
         std::to_string(c.headDim) + ", group " + std::to_string(c.group) + ", mask " +
         std::to_string(static_cast<int>(c.mask));
}
// The case's additive mask over its keys.
inline std::vector<float> maskOf(const OneQueryCase& c) {
  std::vector<float> mask(static_cast<std::size_t>(c.keys), 0.0f);
  for (int64_t j = 0; j < c.keys; ++j)
    if (c.mask == OneQueryMask::allInfinite || (c.mask == OneQueryMask::someInfinite && j % 3 == 1))
      mask[static_cast<std::size_t>(j)] = -std::numeric_limits<float>::infinity();
  return mask;
}

}  // namespace orvallo::runtime::test_support
