// A Whisper model of the Hugging Face layout ("config.json" + "model.safetensors", F32 or
// F16) on the inference runtime: the audio encoder and the decoder network.
#pragma once

#include <filesystem>
#include <memory>

#include "inference/whisper/text_decoder.h"
#include "inference/whisper/whisper_model_config.h"
#include "inference/whisper/whisper_pipeline.h"

namespace orvallo::whisper {

struct LoadedWhisperModel {
  WhisperModelConfig config;
  std::shared_ptr<AudioEncoding> encoder;
  std::shared_ptr<const DecoderNetwork> decoder;
};

// quantize8Bit: the large matrices are quantized to 8 bits when loaded.
// Throws WhisperError, runtime::WeightError, FileError.
LoadedWhisperModel loadWhisperModel(const std::filesystem::path& folder, bool quantize8Bit);

}  // namespace orvallo::whisper
