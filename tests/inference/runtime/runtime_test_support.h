// Helpers shared by the runtime's kernel tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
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

}  // namespace orvallo::runtime::test_support
