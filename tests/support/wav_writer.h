// Writes small WAV files for tests of audio input.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace orvallo::testing {

// A one-channel WAV file of `count` samples of `bits` bits in `format` (1: PCM, 3: float).
inline void writeWavSamples(const std::filesystem::path& path, const void* samples, size_t count,
                            uint16_t format, uint16_t bits, uint32_t rate) {
  const uint32_t bytesPerSample = bits / 8;
  std::string bytes(44 + count * bytesPerSample, '\0');
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); };
  std::memcpy(bytes.data(), "RIFF", 4);
  u32(4, static_cast<uint32_t>(bytes.size() - 8));
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, format);
  u16(22, 1);
  u32(24, rate);
  u32(28, rate * bytesPerSample);
  u16(32, static_cast<uint16_t>(bytesPerSample));
  u16(34, bits);
  std::memcpy(bytes.data() + 36, "data", 4);
  u32(40, static_cast<uint32_t>(count * bytesPerSample));
  std::memcpy(bytes.data() + 44, samples, count * bytesPerSample);
  writeFile(path, bytes);
}

// A 16-bit PCM WAV file.
inline void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                     uint32_t rate = 16000) {
  writeWavSamples(path, samples.data(), samples.size(), 1, 16, rate);
}

// A 32-bit float WAV file at 16 kHz.
inline void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples) {
  writeWavSamples(path, samples.data(), samples.size(), 3, 32, 16000);
}

}  // namespace orvallo::testing
