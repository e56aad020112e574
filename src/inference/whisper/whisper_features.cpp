/*
 * Builds Whisper's log-mel front end: a Slaney filterbank over the bins of a 400-point FFT, fixed
 * STFT settings and a periodic Hann window configure one spectrogram object. padOrTrim and
 * logMelSpectrogram fit audio to a fixed length with zero padding.
 */
#include "inference/whisper/whisper_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvallo::whisper {

namespace {

// librosa's Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStart = 15.0;
// Both branches meet at 1 kHz, where the mel value is 15; above it, every 27 mels multiply the
// frequency by 6.4 (6400 Hz maps to 42).
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
  return hz < 1000.0 ? hz / kLinearStep : kLogStart + std::log(hz / 1000.0) / kLogStep;
}
double melToHz(double mel) {
  return mel < kLogStart ? kLinearStep * mel : 1000.0 * std::exp(kLogStep * (mel - kLogStart));
}

std::vector<float> whisperFilters(int melBins) {
  constexpr int kFft = 400;
  constexpr int bins = kFft / 2 + 1;
  std::vector<double> binHz(bins);
  // The 201 bin frequencies, evenly spaced from 0 Hz to half the sample rate.
  for (int j = 0; j < bins; ++j) binHz[j] = j * (kSampleRate / 2.0) / (bins - 1);
  const double top = hzToMel(kSampleRate / 2.0);
  std::vector<double> edgeHz(melBins + 2);
  // melBins + 2 band edges, evenly spaced in mel between 0 and the Nyquist frequency, then
  // converted back to Hz.
  for (int i = 0; i < melBins + 2; ++i) edgeHz[i] = melToHz(top * i / (melBins + 1));
  return inference::triangularMelFilters<double>(binHz, edgeHz);
}

inference::LogMelSettings whisperSettings(int melBins) {
  inference::LogMelSettings s;
  s.windowLength = 400;
  s.hopLength = 160;
  s.fftLength = 400;
  s.powerScale = 1.0f;
  s.melBins = melBins;
  s.floorOverAllFrames = false;
  return s;
}

}  // namespace

std::optional<std::vector<float>> padOrTrim(std::span<const float> samples, size_t startAt,
                                            size_t length) {
  // A start exactly at the end is allowed and yields all zeros.
  if (startAt > samples.size()) return std::nullopt;
  std::vector<float> out(length, 0.0f);
  const size_t available = std::min(length, samples.size() - startAt);
  std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(startAt), available, out.begin());
  return out;
}

WhisperFeatureExtractor::WhisperFeatureExtractor(int melBins)
    : melBins_(melBins),
      spectrogram_(whisperSettings(melBins),
                   inference::periodicHannWindow(400, static_cast<float>(2.0 * std::numbers::pi)),
                   whisperFilters(melBins)) {}

MelFeatures WhisperFeatureExtractor::logMelSpectrogram(std::span<const float> audio) const {
  std::vector<float> window(kWindowSamples, 0.0f);
  // Longer audio is cut to the window and shorter audio is zero-padded, so the spectrogram always
  // sees the same length.
  std::copy_n(audio.begin(), std::min<size_t>(audio.size(), kWindowSamples), window.begin());
  return spectrogram_.compute(window);
}

}  // namespace orvallo::whisper
