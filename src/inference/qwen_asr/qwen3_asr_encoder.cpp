#include "inference/qwen_asr/qwen3_asr_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "inference/qwen_asr/audio_model_error.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo {

namespace fs = std::filesystem;
using runtime::Linear;
using runtime::Weights;

namespace {

constexpr float kLayerNormEps = 1e-5f;

// Row-wise work on the thread pool.
void layerNormRows(const float* x, const std::vector<float>& weight, const std::vector<float>& bias,
                   float* y, int64_t rows, int64_t dim) {
  runtime::ThreadPool::global().forRows(rows, [&](int64_t b, int64_t e) {
    runtime::layerNorm(x + b * dim, weight.data(), bias.data(), y + b * dim, e - b, dim,
                       kLayerNormEps);
  });
}
void geluRows(float* x, int64_t rows, int64_t dim) {
  runtime::ThreadPool::global().forRows(
      rows, [&](int64_t b, int64_t e) { runtime::gelu(x + b * dim, (e - b) * dim); });
}
void addRows(float* y, const float* x, int64_t rows, int64_t dim) {
  runtime::ThreadPool::global().forRows(rows, [&](int64_t b, int64_t e) {
    runtime::addInPlace(y + b * dim, x + b * dim, (e - b) * dim);
  });
}

// Floats rounded up to whole cache lines, so that every span of the workspace starts on one.
int64_t lines(int64_t floats) {
  return (floats + 15) / 16 * 16;
}

// Output length of a stride-2, padding-1, kernel-3 convolution.
int64_t halve(int64_t n) {
  return n <= 0 ? 0 : (n - 1) / 2 + 1;
}
int64_t afterStem(int64_t n) {
  return halve(halve(halve(n)));
}

// A convolution stored [out, 3, 3, in] (MLX layout) as a product over (ky, kx, channel) columns.
runtime::PanelLinear convolution(const Weights& w, const std::string& prefix, int64_t in,
                                 int64_t out) {
  const auto weight = w.tensor(prefix + ".weight");
  const std::vector<int64_t> expected{out, 3, 3, in};
  if (weight.shape != expected)
    throw runtime::WeightError(prefix + ".weight", "\"" + prefix + ".weight\" has shape " +
                                                       runtime::shapeText(weight.shape) +
                                                       ", expected " +
                                                       runtime::shapeText(expected));
  auto values = w.floats(prefix + ".weight");
  return runtime::PanelLinear(std::move(values.data), out, 9 * in,
                              w.floats(prefix + ".bias", {out}));
}

std::vector<std::string> requiredTensors(const AudioEncoderConfig& c) {
  const std::string p = "audio_tower.";
  std::vector<std::string> names;
  for (const char* conv : {"conv2d1", "conv2d2", "conv2d3"}) {
    names.push_back(p + conv + ".weight");
    names.push_back(p + conv + ".bias");
  }
  names.push_back(p + "conv_out.weight");
  for (int64_t i = 0; i < c.layers; ++i) {
    const std::string l = p + "layers." + std::to_string(i) + ".";
    for (const char* n :
         {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj", "self_attn.out_proj", "fc1",
          "fc2", "self_attn_layer_norm", "final_layer_norm"}) {
      names.push_back(l + n + ".weight");
      names.push_back(l + n + ".bias");
    }
  }
  for (const char* n : {"ln_post", "proj1", "proj2"}) {
    names.push_back(p + n + ".weight");
    names.push_back(p + n + ".bias");
  }
  return names;
}

fs::path weightsPath(const fs::path& folder) {
  if (fs::exists(folder / "model.safetensors.index.json"))
    return folder / "model.safetensors.index.json";
  return folder / "model.safetensors";
}

}  // namespace

int64_t Qwen3AsrEncoder::outputRows(int64_t frames, int64_t chunkFrames) {
  if (frames <= 0) return 0;
  return afterStem(frames % chunkFrames) + afterStem(chunkFrames) * (frames / chunkFrames);
}

Qwen3AsrEncoder Qwen3AsrEncoder::load(const fs::path& folder) {
  const fs::path weightFile = weightsPath(folder);
  std::error_code ec;
  if (!fs::exists(weightFile, ec))
    throw AudioModelError::modelLoadFailed("encoder",
                                           "CoreML encoder not found at " + weightFile.string());
  const auto config = Qwen3ASRConfig::load(folder);
  const Weights weights = Weights::open(folder);
  for (const std::string& name : requiredTensors(config.audio)) {
    if (!weights.has(name))
      throw AudioModelError::modelLoadFailed(
          "encoder",
          "CoreML encoder not found at " + weightFile.string() + " (no tensor " + name + ")");
  }
  return Qwen3AsrEncoder(weights, config.audio);
}

Qwen3AsrEncoder::Qwen3AsrEncoder(const Weights& w, const AudioEncoderConfig& c) : config_(c) {
  const std::string p = "audio_tower.";
  const int64_t ch = c.downsampleHidden;
  conv1_ = convolution(w, p + "conv2d1", 1, ch);
  conv2_ = convolution(w, p + "conv2d2", ch, ch);
  conv3_ = convolution(w, p + "conv2d3", ch, ch);
  freqRows_ = afterStem(c.melBins);
  convOut_ = Linear::load(w, p + "conv_out", ch * freqRows_, c.dModel);
  for (int64_t i = 0; i < c.layers; ++i) {
    const std::string l = p + "layers." + std::to_string(i) + ".";
    Layer layer;
    layer.ln1Weight = w.floats(l + "self_attn_layer_norm.weight", {c.dModel});
    layer.ln1Bias = w.floats(l + "self_attn_layer_norm.bias", {c.dModel});
    layer.ln2Weight = w.floats(l + "final_layer_norm.weight", {c.dModel});
    layer.ln2Bias = w.floats(l + "final_layer_norm.bias", {c.dModel});
    layer.q = Linear::load(w, l + "self_attn.q_proj", c.dModel, c.dModel, true);
    layer.k = Linear::load(w, l + "self_attn.k_proj", c.dModel, c.dModel, true);
    layer.v = Linear::load(w, l + "self_attn.v_proj", c.dModel, c.dModel, true);
    layer.out = Linear::load(w, l + "self_attn.out_proj", c.dModel, c.dModel, true);
    layer.fc1 = Linear::load(w, l + "fc1", c.dModel, c.ffnDim, true);
    layer.fc2 = Linear::load(w, l + "fc2", c.ffnDim, c.dModel, true);
    layers_.push_back(std::move(layer));
  }
  lnPostWeight_ = w.floats(p + "ln_post.weight", {c.dModel});
  lnPostBias_ = w.floats(p + "ln_post.bias", {c.dModel});
  proj1_ = Linear::load(w, p + "proj1", c.dModel, c.dModel, true);
  proj2_ = Linear::load(w, p + "proj2", c.dModel, c.outputDim, true);
}

void Qwen3AsrEncoder::warmUp() const {
  const std::vector<float> silence(static_cast<std::size_t>(config_.melBins * 100), 0.0f);
  (void)encode(silence, config_.melBins, 100);
}

Qwen3AsrEncoder::StemSizes Qwen3AsrEncoder::stemSizes(int64_t padded) const {
  const int64_t ch = config_.downsampleHidden;
  StemSizes sizes;
  int64_t height = config_.melBins;
  int64_t width = padded;
  // The images alternate between the two buffers: the input buffer holds the chunk's frames and
  // the second convolution's output, the output buffer the first's and the third's.
  sizes.input = height * width;
  int64_t channels = 1;
  int stage = 0;
  for (const runtime::PanelLinear* conv : {&conv1_, &conv2_, &conv3_}) {
    const int64_t oh = halve(height);
    const int64_t ow = halve(width);
    int64_t& buffer = stage++ % 2 == 0 ? sizes.output : sizes.input;
    buffer = std::max(buffer, oh * ow * ch);
    if (conv->packed() && channels > 1)
      sizes.windows = std::max(sizes.windows, oh * ow * 9);
    else
      sizes.columns = std::max(sizes.columns, oh * ow * channels * 9);
    height = oh;
    width = ow;
    channels = ch;
  }
  return sizes;
}

void Qwen3AsrEncoder::stem(std::span<const float> mel, int64_t frames, int64_t start,
                           int64_t length, int64_t padded, float* rows, StemBuffers b) const {
  const int64_t ch = config_.downsampleHidden;
  // Every image is kept channels last, [height, width, channels], the layout the convolutions'
  // products write and the (ky, kx, channel) columns read. The first is [melBins, padded, 1]:
  // the chunk's frames, then zeros.
  int64_t height = config_.melBins;
  int64_t width = padded;
  float* image = b.input;
  std::fill_n(image, height * width, 0.0f);
  for (int64_t band = 0; band < height; ++band)
    std::copy_n(mel.begin() + band * frames + start, length, image + band * width);
  int64_t channels = 1;
  for (const runtime::PanelLinear* conv : {&conv1_, &conv2_, &conv3_}) {
    const int64_t oh = halve(height);
    const int64_t ow = halve(width);
    float* output = b.output;
    if (conv->packed() && channels > 1) {
      // The product reads each window's runs of channels in place.
      runtime::convolutionWindows(b.input, channels, height, width, 3, 3, 2, 1, b.zeros, b.windows);
      conv->forwardWindows(b.windows, 9, oh * ow, output);
    } else {
      runtime::im2colChannelsLast(b.input, channels, height, width, 3, 3, 2, 1, b.columns);
      conv->forward(b.columns, oh * ow, output);
    }
    geluRows(output, oh * ow, ch);
    std::swap(b.input, b.output);
    height = oh;
    width = ow;
    channels = ch;
  }
  // Per time step that belongs to the audio: channel-major, then frequency.
  const int64_t valid = afterStem(length);
  for (int64_t t = 0; t < valid; ++t)
    for (int64_t f = 0; f < height; ++f) {
      const float* from = b.input + (f * width + t) * ch;
      float* to = rows + t * ch * height + f;
      for (int64_t c = 0; c < ch; ++c) to[c * height] = from[c];
    }
}

Qwen3AsrEncoder::EncodedAudio Qwen3AsrEncoder::encode(std::span<const float> mel, int64_t melBins,
                                                      int64_t frames) const {
  if (frames > windowFrames) {
    throw AudioModelError::inferenceFailed(
        "CoreML encoder", "Audio too long: " + std::to_string(frames) +
                              " mel frames exceeds fixed shape " + std::to_string(windowFrames) +
                              ". Split longer audio at pauses with a voice-activity detector, or "
                              "process it in windows of at most 30 seconds.");
  }
  const int64_t d = config_.dModel;
  frames = std::max<int64_t>(frames, 0);
  if (melBins != config_.melBins || static_cast<int64_t>(mel.size()) < melBins * frames) {
    throw AudioModelError::inferenceFailed(
        "CoreML encoder", "Expected " + std::to_string(config_.melBins) + " mel bands of " +
                              std::to_string(frames) + " frames, got " + std::to_string(melBins) +
                              " bands and " + std::to_string(mel.size()) + " values");
  }
  // The stem below runs chunks of 2 · nWindow frames: the rows are counted the same way.
  const int64_t chunk = 2 * config_.nWindow;
  const int64_t total = outputRows(frames, chunk);
  EncodedAudio result;
  result.outputLength = total;
  if (total == 0) {
    result.embeddings = EmbeddingArray::fromFloats({1, 0, config_.outputDim}, {});
    return result;
  }

  // The convolution stem, one chunk of 2 · nWindow frames at a time; a shorter last chunk is
  // zero-padded to the longest one, as the model was run in training.
  const int64_t longest = std::min(frames, chunk);
  const int64_t flatWidth = config_.downsampleHidden * freqRows_;
  const StemSizes sizes = stemSizes(longest);
  // The workspace: the hidden rows x, then either the stem's buffers (the flattened rows of
  // every chunk, two images, the columns or windows, zeros) or, once the projection has read
  // those, the transformer's rows. Every float is written before it is read.
  const int64_t rowFloats = lines(total * d);
  const int64_t stemFloats = lines(total * flatWidth) + lines(sizes.input) + lines(sizes.output) +
                             lines(sizes.columns) + lines(config_.downsampleHidden) +
                             lines(sizes.windows * 2);
  const int64_t layerFloats = 6 * rowFloats + lines(total * config_.ffnDim);
  std::lock_guard lock(workspace_->mutex);
  runtime::GrowingMapping& memory = workspace_->memory;
  memory.grow(static_cast<std::size_t>(rowFloats + std::max(stemFloats, layerFloats)) *
              sizeof(float));
  float* const x = static_cast<float*>(memory.data());
  float* const rest = x + rowFloats;
  {
    float* flat = rest;
    StemBuffers buffers;
    buffers.input = flat + lines(total * flatWidth);
    buffers.output = buffers.input + lines(sizes.input);
    buffers.columns = buffers.output + lines(sizes.output);
    buffers.zeros = buffers.columns + lines(sizes.columns);
    std::fill_n(buffers.zeros, config_.downsampleHidden, 0.0f);
    buffers.windows =
        reinterpret_cast<const float**>(buffers.zeros + lines(config_.downsampleHidden));
    int64_t row = 0;
    for (int64_t start = 0; start < frames; start += chunk) {
      const int64_t length = std::min(chunk, frames - start);
      stem(mel, frames, start, length, longest, flat + row * flatWidth, buffers);
      row += afterStem(length);
    }
    // One projection for the rows of every chunk.
    convOut_.forward(flat, total, x);
  }
  // Sinusoidal positions, restarting in every chunk.
  const int64_t perChunk = afterStem(longest);
  const int64_t half = d / 2;
  const double step = std::log(10000.0) / static_cast<double>(half - 1);
  std::vector<float> positions(static_cast<std::size_t>(perChunk * d));
  for (int64_t t = 0; t < perChunk; ++t)
    for (int64_t i = 0; i < half; ++i) {
      const double angle = static_cast<double>(t) * std::exp(-step * static_cast<double>(i));
      positions[static_cast<std::size_t>(t * d + i)] = static_cast<float>(std::sin(angle));
      positions[static_cast<std::size_t>(t * d + half + i)] = static_cast<float>(std::cos(angle));
    }
  for (int64_t r = 0; r < total; r += perChunk)
    runtime::addInPlace(x + r * d, positions.data(), std::min(perChunk, total - r) * d);

  // Transformer layers; attention stays within windows of whole chunks.
  const int64_t window = afterStem(longest) * (config_.nWindowInfer / chunk);
  const int64_t heads = config_.heads;
  const int64_t headDim = d / heads;
  float* const normed = rest;
  float* const q = normed + rowFloats;
  float* const k = q + rowFloats;
  float* const v = k + rowFloats;
  float* const attn = v + rowFloats;
  float* const proj = attn + rowFloats;
  float* const ffn = proj + rowFloats;
  for (const Layer& l : layers_) {
    layerNormRows(x, l.ln1Weight, l.ln1Bias, normed, total, d);
    const Linear* qkv[] = {&l.q, &l.k, &l.v};
    float* qkvOut[] = {q, k, v};
    Linear::forwardShared(qkv, normed, total, qkvOut);
    for (int64_t s = 0; s < total; s += window) {
      const int64_t n = std::min(window, total - s);
      runtime::AttentionArgs a;
      a.q = q + s * d;
      a.k = k + s * d;
      a.v = v + s * d;
      a.out = attn + s * d;
      a.qStride = a.kStride = a.vStride = a.outStride = d;
      a.queries = a.keys = n;
      a.heads = a.kvHeads = heads;
      a.headDim = headDim;
      a.scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(headDim)));
      runtime::attention(a);
    }
    l.out.forward(attn, total, proj);
    addRows(x, proj, total, d);
    layerNormRows(x, l.ln2Weight, l.ln2Bias, normed, total, d);
    l.fc1.forward(normed, total, ffn);
    geluRows(ffn, total, config_.ffnDim);
    l.fc2.forward(ffn, total, proj);
    addRows(x, proj, total, d);
  }
  layerNormRows(x, lnPostWeight_, lnPostBias_, normed, total, d);
  proj1_.forward(normed, total, proj);
  geluRows(proj, total, d);
  // Straight into the result's bytes.
  EmbeddingArray& e = result.embeddings;
  e.dtype = runtime::DType::F32;
  e.shape = {1, total, config_.outputDim};
  e.bytes.resize(static_cast<std::size_t>(total * config_.outputDim) * sizeof(float));
  proj2_.forward(proj, total, reinterpret_cast<float*>(e.bytes.data()));
  return result;
}

}  // namespace orvallo
