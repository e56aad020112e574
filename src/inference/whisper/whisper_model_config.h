// The sizes of a Whisper model, read from the "config.json" of its Hugging Face folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvallo::whisper {

struct WhisperModelConfig {
  int64_t dModel = 0;
  int64_t encoderLayers = 0;
  int64_t decoderLayers = 0;
  int64_t encoderAttentionHeads = 0;
  int64_t decoderAttentionHeads = 0;
  int64_t encoderFfnDim = 0;
  int64_t decoderFfnDim = 0;
  int64_t numMelBins = 80;
  int64_t maxSourcePositions = 1500;
  int64_t maxTargetPositions = 448;
  int64_t vocabSize = 0;

  // Throws WhisperError for missing or nonsensical sizes (a downloaded file is outside input).
  static WhisperModelConfig parse(std::string_view json);
  static WhisperModelConfig load(const std::filesystem::path& folder);
};

}  // namespace orvallo::whisper
