// The Qwen3-ASR log-mel front end: 16 kHz mono samples → 128 log-mel bands, 100 frames per
// second, stored band by band.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inference/audio/log_mel.h"
#include "inference/audio/sample_rate.h"

namespace orvallo::inference {

// Built complete by its constructor and read-only afterwards, so `extract` may be called
// from any thread.
class QwenSpeechFeatureExtractor {
 public:
  QwenSpeechFeatureExtractor();

  // samples: 16 kHz mono, at least one sample (an empty array gives no frames).
  MelFeatures extract(std::span<const float> samples) const;
  // Only 16000 is accepted; any other rate throws std::invalid_argument.
  MelFeatures extract(std::span<const float> samples, int sampleRate) const;

  static constexpr int sampleRate = audio::kSampleRate;
  static constexpr int nFFT = 400;  // frame length in samples
  static constexpr int hopLength = 160;
  static constexpr int nMels = 128;
  static constexpr int chunkLength = 30;  // seconds in one encoder window; for reference only
  // nMels rows of 257 weights (FFT bins), row by band.
  const std::vector<float>& melFilterbank() const { return *melFilterbank_; }
  const std::vector<float>& hannWindow() const { return hannWindow_; }
  static constexpr int paddedFFT = 512;
  static constexpr unsigned log2PaddedFFT = 9;

 private:
  void buildMelFilterbank();

  std::optional<std::vector<float>> melFilterbank_;
  std::vector<float> hannWindow_;
  std::optional<LogMelSpectrogram> spectrogram_;
};

}  // namespace orvallo::inference
