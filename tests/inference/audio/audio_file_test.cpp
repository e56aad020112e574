#include "inference/audio/audio_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stop_token>
#include <utility>

#include "platform/errors.h"
#include "support/fifo.h"
#include "support/test_paths.h"

namespace orvallo::audio {
namespace {

using orvallo::testing::runCommand;
using orvallo::testing::TempDir;
using orvallo::testing::writeFile;

double rms(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

TEST(AudioFile, DecodesTheSampleRecordingAt16kHz) {
  const auto samples = decodeAudioFile(orvallo::testing::dataPath("speech/sample-dictation.wav"));
  EXPECT_EQ(samples.size(), 58203u);
  EXPECT_GT(rms(samples, 0, samples.size()), 0.01);
}

// Whatever the rate, channel count and container, the result is 16 kHz mono: a stereo clip
// with a tone on the left and silence on the right comes back as the tone at half strength.
TEST(AudioFile, ResamplesAndAveragesChannelsOfOtherFormats) {
  TempDir dir;
  for (const std::string name : {"tone.wav", "tone.flac", "tone.ogg"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    const auto made = runCommand({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", file.string(),
                                  "synth", "2.0", "sine", "440", "remix", "1", "0", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto samples = decodeAudioFile(file);
    EXPECT_NEAR(double(samples.size()), 32000.0, 400.0);
    // A sine of amplitude 0.5 has an RMS of 0.354; averaged with silence, 0.177.
    EXPECT_NEAR(rms(samples, 4000, 28000), 0.177, 0.01);
  }
}

// A 16 kHz mono WAV of 32-bit float samples.
std::string floatWav(const std::vector<float>& samples) {
  const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 4);
  std::string wav = "RIFF" + u32(36 + bytes) + "WAVE" + "fmt " + u32(16) + u16(3) + u16(1) +
                    u32(16000) + u32(64000) + u16(4) + u16(32) + "data" + u32(bytes);
  wav.append(reinterpret_cast<const char*>(samples.data()), bytes);
  return wav;
}

TEST(AudioFile, RefusesWhatIsNotAudio) {
  TempDir dir;
  writeFile(dir / "notes.txt", "Shopping list:\n- milk\n- bread\n");
  writeFile(dir / "notes.wav", "this is not a recording");
  writeFile(dir / "notes.mp3", std::string(4000, '\xff'));
  // Samples that are no numbers would reach the recognisers as silence or garbage.
  std::vector<float> nan(16000, 0.25f), infinite(16000, 0.25f);
  nan[8000] = std::nanf("");
  infinite[100] = -INFINITY;
  writeFile(dir / "nan.wav", floatWav(nan));
  writeFile(dir / "infinite.wav", floatWav(infinite));
  // A file that is no audio at all says so; a missing or damaged one (the MP3 demuxer takes
  // these bytes for frames) says what went wrong.
  const std::pair<std::filesystem::path, bool> cases[] = {
      {dir / "notes.txt", true},     {dir / "notes.wav", true}, {dir / "notes.mp3", false},
      {dir / "missing.wav", false},  {dir.path(), false},       {dir / "nan.wav", false},
      {dir / "infinite.wav", false},
  };
  for (const auto& [path, notAudio] : cases) {
    SCOPED_TRACE(path.string());
    ::testing::internal::CaptureStderr();
    try {
      decodeAudioFile(path);
      ADD_FAILURE() << "decoded";
    } catch (const AudioFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
      EXPECT_EQ(dynamic_cast<const NotAudioFileError*>(&e) != nullptr, notAudio) << e.what();
      if (notAudio) {
        EXPECT_EQ(std::string(e.what()),
                  "The file \"" + path.string() + "\" is not an audio file that can be read.");
      }
    }
    // FFmpeg's own log lines stay off the terminal: the error says what went wrong.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  writeFile(dir / "fine.wav", floatWav({0.5f, -0.5f}));
  EXPECT_EQ(decodeAudioFile(dir / "fine.wav"), (std::vector<float>{0.5f, -0.5f}));
}

// An imported clip that is a FIFO would hold FFmpeg's open until some writer came: it is
// refused at once with the usual error, and a clip beside it still decodes.
TEST(AudioFile, AFifoClipIsRefusedWithoutWaiting) {
  TempDir dir;
  orvallo::testing::Fifo fifo(dir / "clip.wav");
  const auto start = std::chrono::steady_clock::now();
  try {
    decodeAudioFile(fifo.path());
    ADD_FAILURE() << "decoded";
  } catch (const AudioFileError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be opened"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(fifo.releases(), 0) << "the decoder waited for a writer";
  writeFile(dir / "fine.wav", floatWav({0.25f, -0.25f, 0.5f}));
  EXPECT_EQ(decodeAudioFile(dir / "fine.wav"), (std::vector<float>{0.25f, -0.25f, 0.5f}));
}

// The limit counts output samples, whatever the header says; at the limit the clip passes.
TEST(AudioFile, StopsOnceTheSampleLimitIsPassed) {
  const auto path = orvallo::testing::dataPath("speech/sample-dictation.wav");
  EXPECT_EQ(decodeAudioFile(path, {}, 58203).size(), 58203u);
  EXPECT_THROW(decodeAudioFile(path, {}, 58202), AudioTooLongError);
}

// A sample rate no device produces, and samples that are not numbers, are refused.
TEST(AudioFile, RefusesAbsurdRatesAndNonFiniteSamples) {
  TempDir dir;
  auto header = [](uint16_t format, uint32_t rate, uint16_t bits, uint32_t dataBytes) {
    std::string h(44, '\0');
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(h.data() + at, &v, 4); };
    auto u16 = [&](size_t at, uint16_t v) { std::memcpy(h.data() + at, &v, 2); };
    std::memcpy(h.data(), "RIFF", 4);
    u32(4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, format);
    u16(22, 1);
    u32(24, rate);
    u32(28, rate * bits / 8);
    u16(32, bits / 8);
    u16(34, bits);
    std::memcpy(h.data() + 36, "data", 4);
    u32(40, dataBytes);
    return h;
  };
  std::vector<float> floats(8000, 0.25f);
  floats[100] = std::numeric_limits<float>::infinity();
  std::string nan = header(3, 16000, 32, 32000);
  nan.append(reinterpret_cast<const char*>(floats.data()), 32000);
  writeFile(dir / "inf.wav", nan);
  writeFile(dir / "rate.wav", header(1, 100000000, 16, 16000) + std::string(16000, '\1'));
  for (const auto& [name, reason] :
       {std::pair{"inf.wav", "not numbers"}, std::pair{"rate.wav", "sample rate"}}) {
    SCOPED_TRACE(name);
    try {
      decodeAudioFile(dir / name);
      FAIL() << "decoded";
    } catch (const AudioFileError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

TEST(AudioFile, StopsWhenCancelled) {
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(decodeAudioFile(orvallo::testing::dataPath("speech/sample-dictation.wav"),
                               source.get_token()),
               Cancelled);
}

}  // namespace
}  // namespace orvallo::audio
