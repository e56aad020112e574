#include "inference/audio/silence_cuts.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace orvallo::silence_cuts {
namespace {

constexpr int64_t kRate = 16000;
constexpr int64_t kFrame = 320;

int64_t seconds(double s) {
  return static_cast<int64_t>(std::llround(s * kRate));
}

// Deterministic noise in [-0.5, 0.5): every 20 ms frame is loud (RMS about 0.29), so the
// quiet threshold is its ceiling of 0.008.
std::vector<float> noise(int64_t count) {
  std::vector<float> out(static_cast<size_t>(count));
  uint32_t state = 12345;
  for (auto& v : out) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return out;
}

void fill(std::vector<float>& s, int64_t from, int64_t to, float value) {
  for (int64_t i = from; i < to; ++i) s[static_cast<size_t>(i)] = value;
}

void scale(std::vector<float>& s, int64_t from, int64_t to, float factor) {
  for (int64_t i = from; i < to; ++i) s[static_cast<size_t>(i)] *= factor;
}

// Noise with digital silence over whole frames [firstFrame, firstFrame + frames).
std::vector<float> withPauses(int64_t count,
                              const std::vector<std::pair<int64_t, int64_t>>& pauses) {
  std::vector<float> s = noise(count);
  for (const auto& [firstFrame, frames] : pauses) {
    fill(s, firstFrame * kFrame, (firstFrame + frames) * kFrame, 0.0f);
  }
  return s;
}

using Ranges = std::vector<SampleRange>;

TEST(MixedSpeechChunks, EmptyBufferHasNoRanges) {
  EXPECT_TRUE(silenceRanges({}, kRate).empty());
  EXPECT_TRUE(cappedRanges({}, kRate).empty());
}

TEST(MixedSpeechChunks, SixteenSecondsStayWholeAndOneSampleMoreIsAnalysed) {
  // A 12-frame pause centred at 8 s.
  const auto exact = withPauses(seconds(16), {{394, 12}});
  EXPECT_EQ(silenceRanges(exact, kRate), (Ranges{{0, 256000}}));
  const auto longer = withPauses(seconds(16) + 1, {{394, 12}});
  EXPECT_EQ(silenceRanges(longer, kRate), (Ranges{{0, 128000}, {128000, 256001}}));
}

TEST(MixedSpeechChunks, CutPositions) {
  struct Case {
    const char* name;
    int64_t count;
    std::vector<std::pair<int64_t, int64_t>> pauses;  // first frame, frame count
    Ranges expected;
  };
  const Case cases[] = {
      // 300 ms pause centred at 9 s, not aligned to frames: frames 443..456 are wholly quiet.
      {"pause centred at 9 s", seconds(20), {}, {{0, 144000}, {144000, 320000}}},
      {"pause at 3 s is before the window", seconds(20), {{143, 15}}, {{0, 320000}}},
      {"11 quiet frames make no cut", seconds(20), {{400, 11}}, {{0, 320000}}},
      {"12 quiet frames cut in their middle",
       seconds(20),
       {{400, 12}},
       {{0, 129920}, {129920, 320000}}},
      {"equidistant candidates take the earlier",
       seconds(20),
       {{294, 12}, {494, 12}},
       {{0, 96000}, {96000, 320000}}},
      {"a cut exactly 4 s in is eligible", seconds(21), {{194, 12}}, {{0, 64000}, {64000, 336000}}},
      {"a cut just before 4 s is not", seconds(21), {{193, 12}}, {{0, 336000}}},
      {"a cut exactly 20 s in is eligible",
       seconds(40),
       {{994, 12}},
       {{0, 320000}, {320000, 640000}}},
      {"a cut just after 20 s is not", seconds(40), {{995, 12}}, {{0, 640000}}},
      {"a remainder of exactly 16 s is the last piece",
       seconds(24),
       {{394, 12}, {794, 12}},
       {{0, 128000}, {128000, 384000}}},
      {"a remainder one sample longer is cut again",
       seconds(24) + 1,
       {{394, 12}, {794, 12}},
       {{0, 128000}, {128000, 256000}, {256000, 384001}}},
      {"a quiet stretch at the very end is a cut point",
       seconds(18),
       {{850, 50}},
       {{0, 280000}, {280000, 288000}}},
      {"a quiet stretch at the very start is a cut point",
       seconds(18),
       {{0, 400}},
       {{0, 64000}, {64000, 288000}}},
  };
  for (const auto& c : cases) {
    std::vector<float> s = withPauses(c.count, c.pauses);
    if (c.pauses.empty()) fill(s, seconds(9) - 2400, seconds(9) + 2400, 0.0f);
    EXPECT_EQ(silenceRanges(s, kRate), c.expected) << c.name;
  }
}

TEST(MixedSpeechChunks, QuietThresholdIsClampedTo0001And0008) {
  struct Case {
    const char* name;
    float loud;
    float pause;
    bool cut;
  } cases[] = {
      // 0.025 x 0.5 = 0.0125 is lowered to 0.008.
      {"loud, pause just below the ceiling", 0.5f, 0.0075f, true},
      {"loud, pause just above the ceiling", 0.5f, 0.0085f, false},
      // 0.025 x 0.02 = 0.0005 is raised to 0.001.
      {"faint, pause just below the floor", 0.02f, 0.0009f, true},
      {"faint, pause above 0.025 x loudest but below the floor", 0.02f, 0.0007f, true},
      {"faint, pause just above the floor", 0.02f, 0.0011f, false},
  };
  for (const auto& c : cases) {
    std::vector<float> s(static_cast<size_t>(seconds(20)), c.loud);
    // Alternating signs keep the level at |value| exactly.
    for (size_t i = 1; i < s.size(); i += 2) s[i] = -s[i];
    for (int64_t i = 400 * kFrame; i < 412 * kFrame; ++i) {
      s[static_cast<size_t>(i)] = (i % 2 == 0) ? c.pause : -c.pause;
    }
    const Ranges expected = c.cut ? Ranges{{0, 129920}, {129920, 320000}} : Ranges{{0, 320000}};
    EXPECT_EQ(silenceRanges(s, kRate), expected) << c.name;
  }
}

TEST(MixedSpeechChunks, AMinuteWithoutPausesIsCappedAtItsQuietestWindows) {
  std::vector<float> s = noise(seconds(60));
  // One window in each look-back is quieter than the noise, yet far above the quiet threshold.
  scale(s, 436800, 436800 + kFrame, 0.3f);  // 65 windows after 26 s
  scale(s, 870400, 870400 + kFrame, 0.3f);  // 55 windows after the second piece's 26 s
  EXPECT_EQ(silenceRanges(s, kRate), (Ranges{{0, 960000}}));
  EXPECT_EQ(cappedRanges(s, kRate), (Ranges{{0, 436800}, {436800, 870400}, {870400, 960000}}));
}

TEST(MixedSpeechChunks, TwentyEightSecondsStayWholeAndOneSampleMoreIsCut) {
  std::vector<float> s = noise(seconds(28) + 1);
  scale(s, 424000, 424000 + kFrame, 0.3f);
  const std::span<const float> exact(s.data(), static_cast<size_t>(seconds(28)));
  EXPECT_EQ(cappedRanges(exact, kRate), (Ranges{{0, 448000}}));
  EXPECT_EQ(cappedRanges(s, kRate), (Ranges{{0, 424000}, {424000, 448001}}));
}

TEST(MixedSpeechChunks, EqualEnergiesCutAtTheFirstLookBackWindow) {
  // Digital silence from 26 s to the end: its middle (28 s) is too late for a silence cut, and
  // every look-back window from 26 s on has zero energy.
  std::vector<float> s = noise(seconds(30));
  fill(s, seconds(26), seconds(30), 0.0f);
  EXPECT_EQ(silenceRanges(s, kRate), (Ranges{{0, 480000}}));
  EXPECT_EQ(cappedRanges(s, kRate), (Ranges{{0, 416000}, {416000, 480000}}));
}

TEST(MixedSpeechChunks, CappedPiecesFollowTheSilenceCuts) {
  // Two 8 s pieces and a 40 s tail without pauses, which is capped once.
  std::vector<float> s = withPauses(seconds(56), {{394, 12}, {794, 12}});
  scale(s, 256000 + 436800, 256000 + 436800 + kFrame, 0.3f);
  EXPECT_EQ(silenceRanges(s, kRate), (Ranges{{0, 128000}, {128000, 256000}, {256000, 896000}}));
  EXPECT_EQ(cappedRanges(s, kRate),
            (Ranges{{0, 128000}, {128000, 256000}, {256000, 692800}, {692800, 896000}}));
}

TEST(MixedSpeechChunks, NonPositiveRateLeavesTheBufferWhole) {
  const std::vector<float> s(100, 0.0f);
  EXPECT_EQ(silenceRanges(s, 0), (Ranges{{0, 100}}));
  EXPECT_EQ(cappedRanges(s, 0), (Ranges{{0, 100}}));
}

TEST(WindowRanges, CoverTheClipAndCutInTheLongestLateSilence) {
  const int64_t window = seconds(30);
  std::vector<float> audio(static_cast<size_t>(seconds(70)), 0.5f);
  fill(audio, seconds(20), seconds(21), 0.0f);  // in the first half of the window
  fill(audio, seconds(25), seconds(27), 0.0f);  // the longest, late
  const auto ranges = windowRanges(audio, window);
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], (SampleRange{0, seconds(26)}));  // the middle of 25…27 s
  int64_t covered = 0;
  for (const SampleRange& r : ranges) {
    EXPECT_EQ(r.lowerBound, covered);
    EXPECT_LE(r.count(), window);
    covered = r.upperBound;
  }
  EXPECT_EQ(covered, static_cast<int64_t>(audio.size()));
}

TEST(WindowRanges, ShortClipsStayWholeAndNoPieceStartsInTheLastPadding) {
  const int64_t window = seconds(30);
  EXPECT_EQ(windowRanges(std::vector<float>(), window), (std::vector<SampleRange>{{0, 0}}));
  EXPECT_EQ(windowRanges(std::vector<float>(static_cast<size_t>(window), 0.5f), window),
            (std::vector<SampleRange>{{0, window}}));
  // Loud throughout: the cut falls at the full window; the 0.5 s left over is under the
  // one-second padding and is dropped.
  const std::vector<float> loud(static_cast<size_t>(window + seconds(0.5)), 0.5f);
  EXPECT_EQ(windowRanges(loud, window), (std::vector<SampleRange>{{0, window}}));
  // 1.5 s left over is kept as a piece of its own.
  const std::vector<float> longer(static_cast<size_t>(window + seconds(1.5)), 0.5f);
  EXPECT_EQ(windowRanges(longer, window),
            (std::vector<SampleRange>{{0, window}, {window, window + seconds(1.5)}}));
}

}  // namespace
}  // namespace orvallo::silence_cuts
