// The shape of a Qwen3-ASR model folder's two halves, read from its "config.json" (the
// export's top-level "audio_config" and "text_config", or the original nesting under
// "thinker_config").
#pragma once

#include <cstdint>
#include <filesystem>

#include "inference/qwen3/qwen3_config.h"
#include "platform/json.h"

namespace orvallo {

struct AudioEncoderConfig {
  int64_t melBins = 128;
  int64_t dModel = 896;
  int64_t layers = 18;
  int64_t heads = 14;
  int64_t ffnDim = 3584;
  int64_t downsampleHidden = 480;
  int64_t outputDim = 1024;
  int64_t nWindow = 50;        // chunks of 2 · nWindow mel frames
  int64_t nWindowInfer = 800;  // attention windows of nWindowInfer frames' worth of rows
  int64_t maxSourcePositions = 1500;

  // Keys absent from the object keep the values above; a present key of the wrong type, or
  // a shape the encoder cannot run, throws qwen3::ConfigError.
  static AudioEncoderConfig fromJson(const Json& object);
};

struct Qwen3ASRConfig {
  AudioEncoderConfig audio;
  qwen3::Qwen3Config text;

  static Qwen3ASRConfig fromJson(const Json& object);
  // "<folder>/config.json"; throws qwen3::ConfigError when missing or malformed.
  static Qwen3ASRConfig load(const std::filesystem::path& folder);
};

}  // namespace orvallo
