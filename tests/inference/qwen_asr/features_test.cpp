/*
 * Tests the speech feature extractor: frame counts, the value silence gives, reflection padding,
 * the window and filterbank shapes, the sample-rate check and the frame cap, then compares
 * filterbank and features with a numpy script that reads and writes raw float32 files. All tests
 * share one extractor built on first use, and the file helpers move floats as raw native-order
 * bytes.
 */
#include "inference/qwen_asr/features.h"

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace orvallo::inference {
namespace {

using orvallo::testing::TempDir;

// A function-local static, so the window and filterbank are built once and every test reads the
// same tables.
const QwenSpeechFeatureExtractor& extractor() {
  static const QwenSpeechFeatureExtractor instance;
  return instance;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
  const std::string bytes = orvallo::testing::readFile(path);
  // Trailing bytes that do not fill a whole float are dropped by the integer division.
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  orvallo::testing::writeFile(path, std::string(reinterpret_cast<const char*>(values.data()),
                                                values.size() * sizeof(float)));
}

TEST(QwenFeatures, FrameCountIsSamplesOverHopWithTheLastFrameDropped) {
  struct Case {
    size_t samples;
    int64_t frames;
  };
  // The cases show a hop of 160 samples: 159 gives 0 frames, 160 gives 1, 319 gives 1, and 480,000
  // gives 3,000.
  for (const Case c : {Case{1, 0}, Case{100, 0}, Case{159, 0}, Case{160, 1}, Case{319, 1},
                       Case{320, 2}, Case{16000, 100}, Case{480000, 3000}}) {
    const std::vector<float> samples(c.samples, 0.25f);
    const MelFeatures f = extractor().extract(samples);
    EXPECT_EQ(f.melBins, 128) << c.samples;
    EXPECT_EQ(f.timeFrames, c.frames) << c.samples;
    EXPECT_EQ(f.data.size(), static_cast<size_t>(128 * c.frames)) << c.samples;
  }
}

TEST(QwenFeatures, SilenceGivesMinusOneAndAHalfEverywhere) {
  for (size_t n : {160u, 16000u, 12345u}) {
    const MelFeatures f = extractor().extract(std::vector<float>(n, 0.0f));
    ASSERT_FALSE(f.data.empty());
    for (float v : f.data) ASSERT_EQ(v, -1.5f) << n;
  }
}

TEST(QwenFeatures, ReflectionMirrorsWithoutRepeatingTheEdgeAndClampsShortInputs) {
  std::vector<float> samples(100);
  for (int i = 0; i < 100; ++i) samples[i] = static_cast<float>(i);
  const std::vector<float> r = reflectPad(samples, 200);
  ASSERT_EQ(r.size(), 500u);
  // 100 samples padded by 200 on each side: the mirror runs r[199]=1 down to r[102]=98, skipping
  // the edge sample, and the 102 places before it hold the far end, 99.
  for (int i = 0; i <= 101; ++i) EXPECT_EQ(r[i], 99.0f) << i;
  for (int i = 102; i < 200; ++i) EXPECT_EQ(r[i], static_cast<float>(200 - i)) << i;
  for (int i = 200; i < 300; ++i) EXPECT_EQ(r[i], static_cast<float>(i - 200)) << i;
  // On the right the mirror runs from r[300]=98 down to r[398]=0, and the remaining places hold
  // the far end, 0.
  for (int i = 300; i <= 398; ++i) EXPECT_EQ(r[i], static_cast<float>(398 - i)) << i;
  for (int i = 399; i < 500; ++i) EXPECT_EQ(r[i], 0.0f) << i;
}

TEST(QwenFeatures, WindowIsPeriodicAndFilterbankIsZeroOutsideEachTriangle) {
  const auto& w = extractor().hannWindow();
  ASSERT_EQ(w.size(), 400u);
  // Periodic rather than symmetric: the first value is 0, the last is not, and the peak of 1 sits
  // at index 200 of 400.
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_GT(w[399], 0.0f);
  EXPECT_NEAR(w[200], 1.0f, 1e-6);

  const auto& fb = extractor().melFilterbank();
  // 128 bands, each a row of 257 frequency bins.
  ASSERT_EQ(fb.size(), 128u * 257u);
  for (int k = 0; k < 128; ++k) {
    const float* row = fb.data() + k * 257;
    EXPECT_EQ(row[0], 0.0f) << "band " << k;
    // One unbroken run of positive weights per band.
    int runs = 0;
    for (int j = 0; j < 257; ++j) {
      ASSERT_GE(row[j], 0.0f);
      // A run starts at a positive weight whose left neighbour is zero; the check on row[0] makes
      // j == 0 never start one.
      if (row[j] > 0.0f && (j == 0 || row[j - 1] == 0.0f)) ++runs;
    }
    EXPECT_EQ(runs, 1) << "band " << k;
  }
}

TEST(QwenFeatures, OnlyTheSixteenKilohertzRateIsAccepted) {
  const std::vector<float> samples(1600, 0.1f);
  EXPECT_EQ(extractor().extract(samples, 16000).data, extractor().extract(samples).data);
  EXPECT_THROW(extractor().extract(samples, 44100), std::invalid_argument);
}

// 19,200,160 samples and more give 120,000 frames; frames past the cap still set the floor.
TEST(QwenFeatures, CapKeepsTwelveHundredSecondsButTheFloorSeesEveryFrame) {
  // 19,200,160 over the hop of 160 gives 120,001, and dropping the last frame leaves 120,000.
  const size_t capSamples = 19'200'160;
  {
    const MelFeatures f = extractor().extract(std::vector<float>(capSamples, 0.0f));
    EXPECT_EQ(f.timeFrames, 120000);
    EXPECT_EQ(f.data.size(), 128u * 120000u);
  }
  // Silence for every kept frame, then a loud tone that only frames past the cap reach
  // (the last kept frame ends at sample 19,200,039).
  std::vector<float> samples(capSamples + 16000, 0.0f);
  // Frame 119,999 starts 200 padded samples before 119,999 × 160 and is 400 long, so it ends at
  // sample 19,200,039, and the tone from 19,200,400 lies only in dropped frames.
  for (size_t i = 19'200'400; i < samples.size(); ++i) {
    samples[i] = 0.8f * std::sin(static_cast<float>(i) * 0.3f);
  }
  const MelFeatures f = extractor().extract(samples);
  ASSERT_EQ(f.timeFrames, 120000);
  const float raised = f.data[0];
  EXPECT_GT(raised, -1.5f);
  // Every kept frame is silent, so each value, sampled every 997 entries, equals the raised floor
  // that the tone's loudness sets.
  for (size_t i = 0; i < f.data.size(); i += 997) ASSERT_EQ(f.data[i], raised) << i;
  EXPECT_EQ(f.data.back(), raised);
}

// The same formulas in numpy (float64 FFT) on random input, including inputs shorter than
// the reflection and a quiet passage that the floor lifts.
TEST(QwenFeatures, MatchesTheNumpyReference) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (size_t n : {170u, 1000u, 48123u}) {
    std::vector<float> samples(n);
    // The first half is scaled to 1e-6 so that the floor lifts it, and n = 170 is shorter than the
    // 200-sample reflection.
    for (size_t i = 0; i < n; ++i) samples[i] = uniform(rng) * (i < n / 2 ? 1e-6f : 0.5f);
    TempDir dir;
    writeFloats(dir / "samples.f32", samples);
    const auto result = orvallo::testing::runCommand(
        {testing::python3(),
         (orvallo::testing::sourceDir() / "tests/fixtures/qwen_features_reference.py").string(),
         (dir / "samples.f32").string(), dir.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const std::vector<float> fb = readFloats(dir / "filterbank.f32");
    ASSERT_EQ(fb.size(), extractor().melFilterbank().size());
    for (size_t i = 0; i < fb.size(); ++i) {
      // The tolerance is relative for weights above 1 and absolute below that.
      ASSERT_NEAR(extractor().melFilterbank()[i], fb[i], 1e-6f * std::max(1.0f, fb[i])) << i;
    }

    const std::vector<float> expected = readFloats(dir / "features.f32");
    const MelFeatures f = extractor().extract(samples);
    ASSERT_EQ(f.data.size(), expected.size()) << n;
    float worst = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i) {
      worst = std::max(worst, std::abs(f.data[i] - expected[i]));
    }
    EXPECT_LT(worst, 5e-5f) << n;
  }
}

}  // namespace
}  // namespace orvallo::inference
