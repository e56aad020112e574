// Whisper's own audio front end: samples fitted to the 30-second window, and the log-mel
// spectrogram the encoder reads (400-point FFT, hop 160, Slaney filterbank, 80 or 128 bands).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inference/audio/log_mel.h"
#include "inference/audio/sample_rate.h"

namespace orvallo::whisper {

using audio::kSampleRate;
constexpr int kWindowSamples = 30 * kSampleRate;

// The samples from `startAt`, cut or padded with zeros to `length`; none when startAt lies
// past the end.
std::optional<std::vector<float>> padOrTrim(std::span<const float> samples, size_t startAt,
                                            size_t length);

using inference::MelFeatures;

class WhisperFeatureExtractor {
 public:
  explicit WhisperFeatureExtractor(int melBins = 80);

  std::optional<int> windowSamples() const { return kWindowSamples; }
  int melBins() const { return melBins_; }
  // The audio is fitted to the window first: 3000 frames.
  MelFeatures logMelSpectrogram(std::span<const float> audio) const;

  const std::vector<float>& filters() const { return spectrogram_.filters(); }

 private:
  int melBins_;
  inference::LogMelSpectrogram spectrogram_;
};

}  // namespace orvallo::whisper
