// Cutting a mono recording into consecutive pieces at quiet stretches, so that long or
// mixed-language speech is recognised piece by piece, or so that no piece outgrows a
// recogniser's fixed window. Every cutter returns contiguous ranges from 0 to the sample
// count, in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inference/audio/sample_range.h"
#include "inference/audio/sample_rate.h"

namespace orvallo::silence_cuts {

// Pieces aiming at 8 s, each cut in the middle of a quiet run of at least 12 frames (20 ms
// frames); a recording of at most 16 s stays whole. An empty buffer gives none.
// `sampleRate` must be positive.
std::vector<SampleRange> silenceRanges(std::span<const float> samples, int64_t sampleRate);

// The pieces of silenceRanges, each longer than 28 s cut again at the quietest frame-length
// window of the 2 s before its 28 s mark.
std::vector<SampleRange> cappedRanges(std::span<const float> samples, int64_t sampleRate);

// Pieces of at most maxLength samples (16 kHz). Each cut lies in the middle of the longest
// run of silent 0.1 s frames (RMS at most 0.02) in the second half of the stretch being cut,
// or at the full length when that half has none. No piece starts in the last `padding`
// samples, except that a clip always yields at least one piece (the whole clip when it fits).
std::vector<SampleRange> windowRanges(std::span<const float> samples, int64_t maxLength,
                                      int64_t padding = audio::kSampleRate);

}  // namespace orvallo::silence_cuts
