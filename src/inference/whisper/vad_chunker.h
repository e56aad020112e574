// Splits clips longer than one window at silences found by an energy detector, so that no
// chunk exceeds the window and cuts fall in pauses rather than in words.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace orvallo::whisper {

struct AudioChunk {
  size_t start = 0;
  size_t length = 0;
};

// Per 0.1 s frame (the last may be shorter): whether its RMS exceeds the threshold.
std::vector<bool> voiceActivity(std::span<const float> samples, size_t frameLength = 1600,
                                float energyThreshold = 0.02f);

// The longest run of silent frames as [begin, end) frame indices; none when all are active.
std::optional<std::pair<size_t, size_t>> longestSilence(const std::vector<bool>& activity);

// Chunks of at most maxChunkLength samples covering the clip in order. Each cut lies in the
// middle of the longest silence in the second half of the stretch being cut (or at its
// full length when that half has no silence). No chunk starts in the last windowPadding
// samples, except that a clip always yields at least one chunk.
std::vector<AudioChunk> vadChunks(std::span<const float> samples, size_t maxChunkLength,
                                  size_t windowPadding = 16000);

}  // namespace orvallo::whisper
