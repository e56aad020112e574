#include "wav_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "inference/audio/sample_rate.h"

#include "platform/files.h"

namespace orvallo::tool {

namespace {

uint32_t u32(const std::string& d, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

uint16_t u16(const std::string& d, std::size_t at) {
  uint16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

}  // namespace

std::vector<float> readMono16kWav(const std::filesystem::path& path) {
  auto file = files::readFile(path, files::kAudioFileLimit);
  if (file.status != files::ReadStatus::ok)
    throw std::runtime_error(
        "cannot read " + path.string() + ": " +
        (file.status == files::ReadStatus::absent ? "no such file" : file.error.message()));
  const std::string& d = file.data;
  const auto fail = [&](const std::string& why) {
    return std::runtime_error(path.string() + ": " + why);
  };
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
    throw fail("not a WAV file");
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool sawFormat = false;
  for (std::size_t at = 12; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const uint32_t size = u32(d, at + 4);
    const std::size_t body = at + 8;
    if (size > d.size() - body) throw fail("truncated chunk \"" + id + "\"");
    if (id == "fmt " && size >= 16) {
      format = u16(d, body);
      channels = u16(d, body + 2);
      rate = u32(d, body + 4);
      bits = u16(d, body + 14);
      if (format == 0xFFFE && size >= 26) format = u16(d, body + 24);  // extensible
      sawFormat = true;
    } else if (id == "data") {
      if (!sawFormat) throw fail("data before format");
      if (channels != 1 || rate != audio::kSampleRate) throw fail("expected mono 16 kHz audio");
      const std::size_t bytes = size;
      std::vector<float> samples;
      if (format == 1 && bits == 16) {
        samples.resize(bytes / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
          samples[i] = static_cast<float>(static_cast<int16_t>(u16(d, body + 2 * i))) / 32768.0f;
      } else if (format == 3 && bits == 32) {
        samples.resize(bytes / 4);
        std::memcpy(samples.data(), d.data() + body, samples.size() * 4);
        for (const float s : samples)
          if (!std::isfinite(s)) throw fail("samples that are not numbers (NaN or infinite)");
      } else {
        throw fail("expected 16-bit PCM or 32-bit float samples");
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  throw fail("no audio data");
}

}  // namespace orvallo::tool
