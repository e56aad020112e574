// The shape of a Qwen3 dense decoder, read from a model folder's "config.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/json.h"

namespace orvallo::qwen3 {

// A missing or malformed configuration.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct QuantizationConfig {
  int bits = 4;
  int groupSize = 64;
};

struct Qwen3Config {
  int64_t hiddenSize = 0;
  int64_t layers = 0;
  int64_t heads = 0;
  int64_t kvHeads = 0;
  int64_t headDim = 0;  // hidden_size / heads when the file has no head_dim
  int64_t intermediateSize = 0;
  int64_t vocabSize = 0;
  int64_t maxPositions = 40960;
  float rmsNormEps = 1e-6f;
  double ropeTheta = 1000000.0;
  bool tieWordEmbeddings = false;
  // From "quantization" or "quantization_config"; the layers' own shapes are what the loader
  // trusts, this is for display and checks.
  std::optional<QuantizationConfig> quantization;

  // The keys of a Qwen3 text configuration object (the whole file of a text model, or the
  // "text_config" object of a speech model). Throws ConfigError naming a missing or bad key.
  static Qwen3Config fromJson(const Json& object);
  // "<folder>/config.json".
  static Qwen3Config load(const std::filesystem::path& folder);
};

}  // namespace orvallo::qwen3
