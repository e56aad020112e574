// Reading a recorded or imported audio clip of any common format as the 16 kHz mono samples
// every recogniser takes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "inference/audio/sample_rate.h"

namespace orvallo::audio {

// A clip that cannot be opened or decoded; the text names the file and FFmpeg's reason.
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that is no audio file FFmpeg can read: its format is not recognised (a text file,
// say) or it holds no audio stream.
class NotAudioFileError : public AudioFileError {
 public:
  using AudioFileError::AudioFileError;
};

// A clip longer than the caller's limit; thrown as soon as the limit is passed, so that no
// more than the limit is ever decoded, whatever the file's header claims.
class AudioTooLongError : public AudioFileError {
 public:
  using AudioFileError::AudioFileError;
};

// No limit on the decoded length.
inline constexpr std::size_t kNoSampleLimit = static_cast<std::size_t>(-1);

// Decodes the file's best audio stream, resamples it to 16 kHz and averages its channels.
// Throws NotAudioFileError, AudioFileError (also for a sample rate of zero or above 768 kHz,
// and for samples that are not finite numbers), AudioTooLongError once more than `maxSamples`
// samples came out, or Cancelled when `stop` is requested between packets.
std::vector<float> decodeAudioFile(const std::filesystem::path& path, std::stop_token stop = {},
                                   std::size_t maxSamples = kNoSampleLimit);

}  // namespace orvallo::audio
