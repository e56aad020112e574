/*
 * Cuts long clips at quiet spots found by frame energy. voiceActivity marks each frame loud or
 * quiet, longestSilence picks the widest quiet run, and vadChunks walks the clip, searching the
 * second half of each maximum-length stretch for a cut.
 */
#include "inference/whisper/vad_chunker.h"

#include <algorithm>
#include <cmath>

namespace orvallo::whisper {

namespace {
// The frame length vadChunks uses to map frame indices back to sample offsets; it must equal
// voiceActivity's default frame length, which it relies on.
constexpr size_t kFrameLength = 1600;
}

std::vector<bool> voiceActivity(std::span<const float> samples, size_t frameLength,
                                float energyThreshold) {
  std::vector<bool> active;
  for (size_t begin = 0; begin < samples.size(); begin += frameLength) {
    const size_t end = std::min(samples.size(), begin + frameLength);
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // Divides by the frame's own length, so a short final frame is judged by its mean energy
    // rather than penalised.
    active.push_back(std::sqrt(sum / static_cast<double>(end - begin)) > energyThreshold);
  }
  return active;
}

std::optional<std::pair<size_t, size_t>> longestSilence(const std::vector<bool>& activity) {
  std::optional<std::pair<size_t, size_t>> best;
  size_t i = 0;
  while (i < activity.size()) {
    if (activity[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < activity.size() && !activity[end]) ++end;
    // The strict comparison keeps the earliest of equally long runs.
    if (!best || end - i > best->second - best->first) best = std::make_pair(i, end);
    i = end;
  }
  return best;
}

std::vector<AudioChunk> vadChunks(std::span<const float> samples, size_t maxChunkLength,
                                  size_t windowPadding) {
  const size_t n = samples.size();
  if (n <= maxChunkLength) return {AudioChunk{0, n}};
  std::vector<AudioChunk> chunks;
  size_t start = 0;
  while (start < n && (chunks.empty() || start + windowPadding < n)) {
    size_t end = n;
    if (start + maxChunkLength < n) {
      end = start + maxChunkLength;
      // Only the second half is searched, to keep chunks close to the longest allowed.
      const size_t middle = start + (end - start) / 2;
      const auto silence = longestSilence(voiceActivity(samples.subspan(middle, end - middle)));
      if (silence) {
        // Cuts at the centre frame of the silence: a quiet run of frames [4, 10) puts the cut at
        // middle + 7 × 1600 samples.
        end = middle + (silence->first + (silence->second - silence->first) / 2) * kFrameLength;
      }
    }
    if (end <= start) break;
    chunks.push_back(AudioChunk{start, end - start});
    start = end;
  }
  return chunks;
}

}  // namespace orvallo::whisper
