#include "inference/qwen_asr/features.h"

#include <cmath>
#include <stdexcept>

namespace orvallo::inference {

QwenSpeechFeatureExtractor::QwenSpeechFeatureExtractor() {
  hannWindow_ = periodicHannWindow(nFFT, 6.283185f);
  buildMelFilterbank();
  LogMelSettings settings;
  settings.windowLength = nFFT;
  settings.hopLength = hopLength;
  settings.fftLength = paddedFFT;
  // The front end was defined on a packed real FFT that yields twice the DFT and squares
  // it unscaled; the encoder was trained on those values.
  settings.powerScale = 4.0f;
  settings.melBins = nMels;
  settings.maxFrames = 120000;
  settings.floorOverAllFrames = true;
  // The settings and tables above are fixed, so this never throws for a sound build.
  spectrogram_.emplace(settings, hannWindow_, *melFilterbank_);
}

void QwenSpeechFeatureExtractor::buildMelFilterbank() {
  constexpr int bins = paddedFFT / 2 + 1;
  std::vector<float> binHz(bins);
  for (int j = 0; j < bins - 1; ++j)
    binHz[j] = static_cast<float>(j) * static_cast<float>(sampleRate) * (1.0f / 512.0f);
  binHz[bins - 1] = static_cast<float>(sampleRate) / 2;

  // 130 points evenly spaced on the Slaney mel scale from 0 to mel(8000 Hz), back in hertz.
  std::vector<float> edgeHz(nMels + 2);
  for (int i = 0; i < nMels + 2; ++i) {
    const float m = static_cast<float>(i) * 45.24564f / 129.0f;
    edgeHz[i] = m < 15.0f ? m * 200.0f / 3.0f : std::exp((m - 15.0f) * 0.068751775f) * 1000.0f;
  }
  melFilterbank_ = triangularMelFilters<float>(binHz, edgeHz);
}

MelFeatures QwenSpeechFeatureExtractor::extract(std::span<const float> samples) const {
  if (!melFilterbank_ || !spectrogram_) throw std::logic_error("Mel filterbank not initialized");
  return spectrogram_->compute(samples);
}

MelFeatures QwenSpeechFeatureExtractor::extract(std::span<const float> samples, int rate) const {
  if (rate != sampleRate) {
    throw std::invalid_argument("QwenSpeechFeatureExtractor expects " + std::to_string(sampleRate) +
                                " Hz samples, got " + std::to_string(rate));
  }
  return extract(samples);
}

}  // namespace orvallo::inference
