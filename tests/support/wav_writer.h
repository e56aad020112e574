// Writes small WAV files for tests of audio input.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace orvallo::testing {

// A 16-bit PCM WAV file.
inline void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                     uint32_t rate = 16000) {
  std::string bytes(44 + samples.size() * 2, '\0');
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); };
  std::memcpy(bytes.data(), "RIFF", 4);
  u32(4, static_cast<uint32_t>(bytes.size() - 8));
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, 1);
  u16(22, 1);
  u32(24, rate);
  u32(28, rate * 2);
  u16(32, 2);
  u16(34, 16);
  std::memcpy(bytes.data() + 36, "data", 4);
  u32(40, static_cast<uint32_t>(samples.size() * 2));
  std::memcpy(bytes.data() + 44, samples.data(), samples.size() * 2);
  writeFile(path, bytes);
}

}  // namespace orvallo::testing
