// The sample rate of every recogniser's input: mono samples at 16 kHz.
#pragma once

namespace orvallo::audio {

inline constexpr int kSampleRate = 16000;

}  // namespace orvallo::audio
