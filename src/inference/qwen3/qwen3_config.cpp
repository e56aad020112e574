#include "inference/qwen3/qwen3_config.h"

#include "platform/files.h"

namespace orvallo::qwen3 {

namespace {

int64_t positiveInt(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) throw ConfigError(std::string("config.json: missing \"") + key + "\"");
  if (!it->is_number_integer() || it->get<int64_t>() <= 0)
    throw ConfigError(std::string("config.json: \"") + key + "\" is not a positive integer");
  return it->get<int64_t>();
}

std::optional<QuantizationConfig> readQuantization(const Json& o) {
  for (const char* key : {"quantization", "quantization_config"}) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_object()) continue;
    QuantizationConfig q;
    try {
      q.bits = static_cast<int>(json::optionalNumber(*it, "bits").value_or(q.bits));
      q.groupSize = static_cast<int>(json::optionalNumber(*it, "group_size").value_or(q.groupSize));
    } catch (const JsonDecodeError&) {
      throw ConfigError(std::string("config.json: malformed \"") + key + "\"");
    }
    return q;
  }
  return std::nullopt;
}

}  // namespace

Qwen3Config Qwen3Config::fromJson(const Json& o) {
  if (!o.is_object()) throw ConfigError("config.json: not a JSON object");
  Qwen3Config c;
  c.hiddenSize = positiveInt(o, "hidden_size");
  c.layers = positiveInt(o, "num_hidden_layers");
  c.heads = positiveInt(o, "num_attention_heads");
  const auto present = [&](const char* key) {
    const auto it = o.find(key);
    return it != o.end() && !it->is_null();
  };
  c.kvHeads = present("num_key_value_heads") ? positiveInt(o, "num_key_value_heads") : c.heads;
  c.headDim = present("head_dim") ? positiveInt(o, "head_dim") : c.hiddenSize / c.heads;
  c.intermediateSize = positiveInt(o, "intermediate_size");
  c.vocabSize = positiveInt(o, "vocab_size");
  if (present("max_position_embeddings"))
    c.maxPositions = positiveInt(o, "max_position_embeddings");
  if (const auto it = o.find("rms_norm_eps"); it != o.end()) {
    if (!it->is_number()) throw ConfigError("config.json: \"rms_norm_eps\" is not a number");
    c.rmsNormEps = it->get<float>();
  }
  if (const auto it = o.find("rope_theta"); it != o.end()) {
    if (!it->is_number()) throw ConfigError("config.json: \"rope_theta\" is not a number");
    c.ropeTheta = it->get<double>();
  }
  if (const auto it = o.find("tie_word_embeddings"); it != o.end() && it->is_boolean())
    c.tieWordEmbeddings = it->get<bool>();
  c.quantization = readQuantization(o);
  if (c.heads % c.kvHeads != 0)
    throw ConfigError("config.json: num_attention_heads is not a multiple of num_key_value_heads");
  if (c.headDim % 2 != 0) throw ConfigError("config.json: head_dim is odd");
  return c;
}

Qwen3Config Qwen3Config::load(const std::filesystem::path& folder) {
  const auto path = folder / "config.json";
  const auto read = files::readFile(path);
  if (read.status != files::ReadStatus::ok)
    throw ConfigError("cannot read \"" + path.string() + "\"");
  try {
    return fromJson(json::parse(read.data));
  } catch (const JsonDecodeError& e) {
    throw ConfigError("malformed \"" + path.string() + "\": " + e.what());
  }
}

}  // namespace orvallo::qwen3
