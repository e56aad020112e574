#include "inference/audio/silence_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "inference/audio/window_levels.h"

namespace orvallo::silence_cuts {
namespace {

constexpr int64_t kShortestQuietRun = 12;  // frames

// windowRanges: 0.1 s frames, silent up to this RMS level.
constexpr int64_t kWindowFrame = audio::kSampleRate / 10;
constexpr double kWindowSilence = 0.02f;

int64_t frameLength(int64_t sampleRate) {
  return sampleRate < 50 ? 1 : sampleRate / 50;
}

struct FrameRun {
  int64_t begin = 0;  // frame indices, [begin, end)
  int64_t end = 0;
  int64_t length() const { return end - begin; }
};

// The runs of consecutive frames whose level is quiet, in order.
template <class Quiet>
std::vector<FrameRun> quietRuns(const std::vector<double>& levels, Quiet quiet) {
  std::vector<FrameRun> runs;
  const auto frameCount = static_cast<int64_t>(levels.size());
  int64_t runStart = -1;
  for (int64_t i = 0; i <= frameCount; ++i) {
    if (i < frameCount && quiet(levels[static_cast<size_t>(i)])) {
      if (runStart < 0) runStart = i;
      continue;
    }
    if (runStart >= 0) runs.push_back({runStart, i});
    runStart = -1;
  }
  return runs;
}

// Middles of every quiet run of at least kShortestQuietRun frames, in ascending order.
std::vector<int64_t> cutPoints(std::span<const float> samples, int64_t sampleRate) {
  const int64_t frame = frameLength(sampleRate);

  const std::vector<double> levels = windowLevels(samples, frame);

  // A frame that is not a number never raises the loudest level.
  double loudest = 0;
  for (const double level : levels) {
    if (level > loudest) loudest = level;
  }
  double threshold = 0.025 * loudest;
  if (!(threshold >= 0.001)) threshold = 0.001;
  if (threshold > 0.008) threshold = 0.008;

  std::vector<int64_t> points;
  for (const FrameRun& run : quietRuns(levels, [&](double level) { return level < threshold; })) {
    if (run.length() >= kShortestQuietRun) points.push_back(((run.begin + run.end) * frame) / 2);
  }
  return points;
}

// The first of the longest runs of silent frames; none when every frame is loud. A frame
// whose level is not a number counts as silent.
std::optional<FrameRun> longestSilence(std::span<const float> samples) {
  const std::vector<double> levels = windowLevels(samples, kWindowFrame);
  std::optional<FrameRun> best;
  for (const FrameRun& run :
       quietRuns(levels, [](double level) { return !(level > kWindowSilence); })) {
    if (!best || run.length() > best->length()) best = run;
  }
  return best;
}

}  // namespace

std::vector<SampleRange> silenceRanges(std::span<const float> samples, int64_t sampleRate) {
  const auto n = static_cast<int64_t>(samples.size());
  if (n == 0) return {};
  const int64_t noCutLimit = 16 * sampleRate;
  // A rate below one sample per second would make every cut window empty and never advance.
  if (n <= noCutLimit || sampleRate < 1) return {{0, n}};

  const std::vector<int64_t> points = cutPoints(samples, sampleRate);
  std::vector<SampleRange> ranges;
  int64_t start = 0;
  while (true) {
    const int64_t earliest = start + 4 * sampleRate;
    const int64_t latest = start + 20 * sampleRate;
    const int64_t target = start + 8 * sampleRate;
    bool found = false;
    int64_t chosen = 0;
    for (const int64_t p : points) {
      if (p < earliest || p > latest) continue;
      // Ascending scan: only a strictly closer candidate replaces, so the earliest tie wins.
      if (!found || std::llabs(p - target) < std::llabs(chosen - target)) {
        chosen = p;
        found = true;
      }
    }
    if (!found) {
      ranges.push_back({start, n});
      return ranges;
    }
    ranges.push_back({start, chosen});
    if (n - chosen <= noCutLimit) {
      ranges.push_back({chosen, n});
      return ranges;
    }
    start = chosen;
  }
}

std::vector<SampleRange> cappedRanges(std::span<const float> samples, int64_t sampleRate) {
  const std::vector<SampleRange> pieces = silenceRanges(samples, sampleRate);
  if (sampleRate < 1) return pieces;
  const int64_t frame = frameLength(sampleRate);
  const int64_t cap = 28 * sampleRate;
  const int64_t lookBack = 2 * sampleRate;

  std::vector<SampleRange> ranges;
  for (const SampleRange& piece : pieces) {
    int64_t start = piece.lowerBound;
    const int64_t end = piece.upperBound;
    while (end - start > cap) {
      const int64_t mark = start + cap;
      int64_t quietest = mark - lookBack;
      double lowestEnergy = 0;
      bool first = true;
      for (int64_t w = mark - lookBack; w <= mark - frame; w += frame) {
        double energy = 0;
        for (int64_t i = w; i < w + frame; ++i) {
          const float v = samples[static_cast<size_t>(i)];
          energy += static_cast<double>(v * v);
        }
        if (first || energy < lowestEnergy) {
          lowestEnergy = energy;
          quietest = w;
          first = false;
        }
      }
      ranges.push_back({start, quietest});
      start = quietest;
    }
    ranges.push_back({start, end});
  }
  return ranges;
}

std::vector<SampleRange> windowRanges(std::span<const float> samples, int64_t maxLength,
                                      int64_t padding) {
  const auto n = static_cast<int64_t>(samples.size());
  if (n <= maxLength) return {{0, n}};
  std::vector<SampleRange> ranges;
  int64_t start = 0;
  while (start < n && (ranges.empty() || start + padding < n)) {
    int64_t end = n;
    if (start + maxLength < n) {
      end = start + maxLength;
      // Only the second half is searched, to keep pieces close to the longest allowed.
      const int64_t middle = start + (end - start) / 2;
      const auto half =
          samples.subspan(static_cast<size_t>(middle), static_cast<size_t>(end - middle));
      if (const auto silence = longestSilence(half)) {
        end = middle + (silence->begin + silence->length() / 2) * kWindowFrame;
      }
    }
    if (end <= start) break;
    ranges.push_back({start, end});
    start = end;
  }
  return ranges;
}

}  // namespace orvallo::silence_cuts
