#include "inference/runtime/linear.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "inference/runtime/kernels.h"
#include "inference/runtime/ops.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo::runtime {

namespace {

// Output rows per GEMM tile. Fixed, so that a result never depends on the thread count.
constexpr int64_t kTileRows = 64;
// Below this many input rows a product runs as one matrix-vector product per row.
constexpr int64_t kGemmMinRows = 4;
// Input rows prepared at a time for the integer GEMM: bounds its buffers (2 bytes per element)
// on long inputs, while each packed tile still serves many rows.
constexpr int64_t kPreparedRows = 512;
// The fewest rows a block of a dense product split by rows gets.
constexpr int64_t kMinBlockRows = 256;
// Output rows per task of the integer GEMM: one panel of its kernel, which packs and streams
// x per panel whatever the tile, so narrower tasks cost nothing and balance the threads.
constexpr int64_t kPanelCols = 32;
// Layers of one forwardShared call that share a pool job (more run as further jobs).
constexpr std::size_t kMaxSharedLayers = 4;

// Uninitialised storage that only grows: the prepared input of the integer GEMM is written
// whole before it is read, so it needs neither zeroing nor fresh pages per call.
template <class T>
struct RawBuffer {
  std::unique_ptr<T[]> data_;
  std::size_t capacity = 0;
  void reserve(std::size_t n) {
    if (n <= capacity) return;
    data_.reset(new T[n]);
    capacity = n;
  }
  T* data() const { return data_.get(); }
};

struct OwnedParams {
  std::vector<float> scales, biases;
  std::vector<uint32_t> codes;
  std::vector<float> values;
};

bool aligned4(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % 4 == 0;
}

int denseType(WeightMatrix::Format f) {
  return f == WeightMatrix::Format::F32 ? 0 : f == WeightMatrix::Format::F16 ? 1 : 2;
}

bool isQuantized(WeightMatrix::Format f) {
  return f == WeightMatrix::Format::Affine4 || f == WeightMatrix::Format::Affine8;
}

bool integerTiles(const Linear& l) {
  return isQuantized(l.weight().format()) && kernels::active().matmulQuantTile != nullptr;
}

// Scratch of one task of the integer GEMM: the packed panel of n output rows on a cache line,
// then `extraFloats` floats.
float* panelScratch(int thread, int64_t n, int64_t in, int groupSize, std::size_t extraFloats) {
  const auto bytes = static_cast<std::size_t>(kernels::quantPackedBytes(n, in, groupSize));
  float* packed = ThreadPool::global().scratch(thread, bytes / sizeof(float) + 16 + extraFloats);
  packed += (64 - reinterpret_cast<uintptr_t>(packed) % 64) % 64 / sizeof(float);
  return packed;
}

// x rounded to integers per block for the integer GEMM, for up to kPreparedRows rows. Kept per
// calling thread and never cleared: fresh buffers on every call (several per layer) cost more
// in page faults and zeroing than the preparation itself. At most kPreparedRows rows of the
// widest input stay resident (2 bytes per element).
struct PreparedChunk {
  RawBuffer<int8_t> q, rest;
  RawBuffer<float> steps, sums, fineSums;

  void prepare(const float* x, int64_t rows, int64_t cols, int groupSize) {
    const int64_t groups = cols / groupSize;
    const int64_t blocks = cols / kernels::kPreparedBlock;
    q.reserve(static_cast<std::size_t>(rows * cols));
    rest.reserve(static_cast<std::size_t>(rows * cols));
    steps.reserve(static_cast<std::size_t>(rows * blocks));
    sums.reserve(static_cast<std::size_t>(rows * groups));
    fineSums.reserve(static_cast<std::size_t>(rows * groups));
    const auto& k = kernels::active();
    ThreadPool::global().forRange(rows, 16, [&](int64_t begin, int64_t end, int) {
      k.prepareRows(x + begin * cols, end - begin, cols, groupSize, q.data() + begin * cols,
                    rest.data() + begin * cols, steps.data() + begin * blocks,
                    sums.data() + begin * groups, fineSums.data() + begin * groups);
    });
  }
  kernels::PreparedRows view(int64_t cols, int groupSize) const {
    return {q.data(), rest.data(), steps.data(), sums.data(), fineSums.data(), cols, groupSize};
  }
};

// The tasks of one pool job of the integer GEMM over `panels` panels of kPanelCols output
// columns and `rows` input rows. Each task packs its panel and runs it over its rows, and
// threads claim tasks in order; a thread that packs slower or starts later finishes the job
// last, up to a whole task after the others. So the last `threads` panels run as two tasks
// each, the panel's first rows and the rest (all panels so split, into more parts, where the
// job has fewer panels than threads): the stragglers' last tasks are half as long, at the cost
// of packing those panels twice. Each output row's sums are formed whole by one task, so the
// results do not depend on the split.
class PanelTasks {
 public:
  struct Piece {
    int64_t panel, first, count;
  };

  PanelTasks(int64_t panels, int64_t rows, int threads) : panels_(panels), rows_(rows) {
    if (threads <= 1 || rows < 2 * kSplitRows) {
      whole_ = panels;
      return;
    }
    const int64_t t = threads;
    parts_ = std::clamp<int64_t>((t + panels - 1) / panels, 2, rows / kSplitRows);
    whole_ = std::max<int64_t>(0, panels - t);
    // Parts of whole multiples of kSplitRows, the last one taking the remainder.
    partRows_ = rows / parts_ / kSplitRows * kSplitRows;
  }

  int64_t count() const { return whole_ + (panels_ - whole_) * parts_; }

  Piece operator()(int64_t task) const {
    if (task < whole_) return {task, 0, rows_};
    const int64_t panel = whole_ + (task - whole_) / parts_;
    const int64_t part = (task - whole_) % parts_;
    const int64_t first = part * partRows_;
    return {panel, first, part + 1 == parts_ ? rows_ - first : partRows_};
  }

 private:
  // Parts are multiples of 56 rows: whole blocks of the AVX-512 microkernel's 7 rows.
  static constexpr int64_t kSplitRows = 56;
  int64_t panels_, rows_, whole_ = 0, parts_ = 1, partRows_ = 0;
};

// x's prepared rows from row `first` on.
kernels::PreparedRows rowsFrom(const kernels::PreparedRows& x, int64_t first) {
  const int64_t groups = x.cols / x.groupSize;
  const int64_t blocks = x.cols / kernels::kPreparedBlock;
  return {x.q + first * x.cols,
          x.rest + first * x.cols,
          x.steps + first * blocks,
          x.sums + first * groups,
          x.fineSums + first * groups,
          x.cols,
          x.groupSize};
}

// (A function, not a thread_local name: inside the tasks that name would mean the worker's copy.)
PreparedChunk& callerChunk() {
  thread_local PreparedChunk chunk;
  return chunk;
}

}  // namespace

WeightMatrix WeightMatrix::load(const Weights& weights, const std::string& prefix, int64_t rows,
                                int64_t cols) {
  const std::string weightName = prefix + ".weight";
  const TensorInfo& w = weights.tensor(weightName);
  WeightMatrix m;
  m.rows_ = rows;
  m.cols_ = cols;
  m.owner_ = weights.owner();
  auto fail = [](const std::string& name, const std::string& why) -> WeightError {
    return WeightError(name, "tensor \"" + name + "\": " + why);
  };
  const std::string expected = shapeText(std::vector<int64_t>{rows, cols});

  if (!weights.has(prefix + ".scales")) {
    if (!isFloatType(w.dtype))
      throw fail(weightName, "dtype " + std::string(dtypeName(w.dtype)) +
                                 " is neither a float type nor quantized (no \"" + prefix +
                                 ".scales\")");
    if (w.shape != std::vector<int64_t>{rows, cols})
      throw fail(weightName, "shape " + shapeText(w.shape) + ", expected " + expected);
    m.format_ = w.dtype == DType::F32   ? Format::F32
                : w.dtype == DType::F16 ? Format::F16
                                        : Format::BF16;
    m.data_ = w.data;
    if (reinterpret_cast<uintptr_t>(w.data) % dtypeSize(w.dtype) != 0) {
      // sgemm and the kernels read elements in place; an odd offset in the file gets a copy.
      auto owned = std::make_shared<OwnedParams>();
      owned->values.resize(static_cast<std::size_t>(rows * cols));
      convertToFloat(w.dtype, w.data, owned->values.data(), owned->values.size());
      m.format_ = Format::F32;
      m.data_ = owned->values.data();
      m.buffers_ = owned;
    }
    return m;
  }

  const std::string scalesName = prefix + ".scales";
  const std::string biasesName = prefix + ".biases";
  if (w.dtype != DType::U32)
    throw fail(weightName,
               "quantized weights must be U32, found " + std::string(dtypeName(w.dtype)));
  if (w.shape.size() != 2 || w.shape[0] != rows || w.shape[1] <= 0 || cols <= 0 ||
      (w.shape[1] * 32) % cols != 0)
    throw fail(weightName, "shape " + shapeText(w.shape) + " does not hold a quantized " +
                               expected + " matrix");
  const int64_t bits = w.shape[1] * 32 / cols;
  if (bits != 4 && bits != 8)
    throw fail(weightName, std::to_string(bits) + "-bit codes are not supported (4 or 8)");
  const TensorInfo& s = weights.tensor(scalesName);
  const TensorInfo& b = weights.tensor(biasesName);
  if (s.shape.size() != 2 || s.shape[0] != rows || s.shape[1] <= 0 || cols % s.shape[1] != 0)
    throw fail(scalesName, "shape " + shapeText(s.shape) + " does not fit " + expected);
  const int64_t groupSize = cols / s.shape[1];
  if (groupSize != 32 && groupSize != 64 && groupSize != 128)
    throw fail(scalesName,
               "group size " + std::to_string(groupSize) + " is not supported (32, 64 or 128)");
  if (b.shape != s.shape || b.dtype != s.dtype)
    throw fail(biasesName, "dtype or shape differs from \"" + scalesName + "\"");
  if (!isFloatType(s.dtype))
    throw fail(scalesName, "dtype " + std::string(dtypeName(s.dtype)) + " is not a float type");

  m.format_ = bits == 4 ? Format::Affine4 : Format::Affine8;
  m.groupSize_ = static_cast<int>(groupSize);
  m.data_ = w.data;
  m.scales_ = s.data;
  m.biases_ = b.data;
  m.bf16Params_ = s.dtype == DType::BF16;
  auto owned = std::make_shared<OwnedParams>();
  if (s.dtype == DType::F16) {
    // The kernels read BF16 or F32 parameters; F16 ones are small enough to convert.
    owned->scales.resize(static_cast<std::size_t>(s.elements()));
    owned->biases.resize(static_cast<std::size_t>(b.elements()));
    convertToFloat(s.dtype, s.data, owned->scales.data(), owned->scales.size());
    convertToFloat(b.dtype, b.data, owned->biases.data(), owned->biases.size());
    m.scales_ = owned->scales.data();
    m.biases_ = owned->biases.data();
  }
  if (!aligned4(w.data)) {
    owned->codes.resize(static_cast<std::size_t>(rows * w.shape[1]));
    std::memcpy(owned->codes.data(), w.data, w.bytes);
    m.data_ = owned->codes.data();
  }
  m.buffers_ = owned;
  return m;
}

WeightMatrix WeightMatrix::fromFloats(std::vector<float> values, int64_t rows, int64_t cols) {
  if (static_cast<int64_t>(values.size()) != rows * cols)
    throw std::invalid_argument("WeightMatrix::fromFloats: size does not match the shape");
  auto owned = std::make_shared<OwnedParams>();
  owned->values = std::move(values);
  WeightMatrix m;
  m.format_ = Format::F32;
  m.rows_ = rows;
  m.cols_ = cols;
  m.data_ = owned->values.data();
  m.buffers_ = owned;
  return m;
}

WeightMatrix WeightMatrix::quantized(int bits, int groupSize) const {
  if ((bits != 4 && bits != 8) || (groupSize != 32 && groupSize != 64 && groupSize != 128) ||
      cols_ % groupSize != 0)
    throw std::invalid_argument("WeightMatrix::quantized: unsupported bits or group size");
  const int64_t groups = cols_ / groupSize;
  const int perWord = 32 / bits;
  const float levels = static_cast<float>((1 << bits) - 1);
  auto owned = std::make_shared<OwnedParams>();
  owned->codes.assign(static_cast<std::size_t>(rows_ * cols_ / perWord), 0);
  owned->scales.resize(static_cast<std::size_t>(rows_ * groups));
  owned->biases.resize(static_cast<std::size_t>(rows_ * groups));
  ThreadPool::global().forRange(rows_, 16, [&](int64_t begin, int64_t end, int) {
    std::vector<float> row(static_cast<std::size_t>(cols_));
    for (int64_t r = begin; r < end; ++r) {
      dequantizeRows(r, 1, row.data());
      for (int64_t g = 0; g < groups; ++g) {
        const float* v = row.data() + g * groupSize;
        const auto [lo, hi] = std::minmax_element(v, v + groupSize);
        const float scale = *hi > *lo ? (*hi - *lo) / levels : 1.0f;
        owned->scales[static_cast<std::size_t>(r * groups + g)] = scale;
        owned->biases[static_cast<std::size_t>(r * groups + g)] = *lo;
        for (int k = 0; k < groupSize; ++k) {
          const float q = std::clamp(std::nearbyint((v[k] - *lo) / scale), 0.0f, levels);
          const int64_t index = r * cols_ + g * groupSize + k;
          owned->codes[static_cast<std::size_t>(index / perWord)] |= static_cast<uint32_t>(q)
                                                                     << ((index % perWord) * bits);
        }
      }
    }
  });
  WeightMatrix m;
  m.format_ = bits == 4 ? Format::Affine4 : Format::Affine8;
  m.rows_ = rows_;
  m.cols_ = cols_;
  m.groupSize_ = groupSize;
  m.bf16Params_ = false;
  m.data_ = owned->codes.data();
  m.scales_ = owned->scales.data();
  m.biases_ = owned->biases.data();
  m.buffers_ = owned;
  return m;
}

int64_t WeightMatrix::rowBytes() const {
  switch (format_) {
    case Format::F32:
      return cols_ * 4;
    case Format::F16:
    case Format::BF16:
      return cols_ * 2;
    case Format::Affine4:
      return cols_ / 2;
    case Format::Affine8:
      return cols_;
  }
  return 0;
}

std::size_t WeightMatrix::storedBytes() const {
  const int64_t params = isQuantized(format_) ? 2 * paramRowBytes() : 0;
  return static_cast<std::size_t>(rows_ * (rowBytes() + params));
}

namespace {

kernels::QuantizedRows quantView(const WeightMatrix& m, const void* codes, const void* scales,
                                 const void* biases, bool bf16) {
  kernels::QuantizedRows q;
  q.codes = static_cast<const uint32_t*>(codes);
  q.scales = scales;
  q.biases = biases;
  q.bf16Params = bf16;
  q.cols = m.cols();
  q.groupSize = m.groupSize();
  return q;
}

// A lone thread takes the rows one by one in memory order (see QuantInput).
kernels::QuantInput quantInput(const kernels::PreparedInput& prepared) {
  kernels::QuantInput in = prepared.view();
  in.rowByRow = ThreadPool::global().threads() == 1;
  return in;
}

}  // namespace

void WeightMatrix::matvecRows(const float* x, float* y, int64_t begin, int64_t end) const {
  const auto& k = kernels::active();
  if (!isQuantized(format_)) {
    k.matvecDense(denseType(format_), data_, cols_, x, y, begin, end);
    return;
  }
  thread_local kernels::PreparedInput prepared;
  k.prepare(x, cols_, groupSize_, format_ == Format::Affine4 ? 4 : 8, prepared);
  const auto q = quantView(*this, data_, scales_, biases_, bf16Params_);
  (format_ == Format::Affine4 ? k.matvecQ4 : k.matvecQ8)(q, quantInput(prepared), y, begin, end);
}

void WeightMatrix::prepareInput(const float* x, kernels::PreparedInput& out) const {
  if (isQuantized(format_))
    kernels::active().prepare(x, cols_, groupSize_, format_ == Format::Affine4 ? 4 : 8, out);
}

void WeightMatrix::matvecPrepared(const kernels::PreparedInput& prepared, const float* x, float* y,
                                  int64_t begin, int64_t end) const {
  const auto& k = kernels::active();
  if (!isQuantized(format_)) {
    k.matvecDense(denseType(format_), data_, cols_, x, y, begin, end);
    return;
  }
  const auto q = quantView(*this, data_, scales_, biases_, bf16Params_);
  (format_ == Format::Affine4 ? k.matvecQ4 : k.matvecQ8)(q, quantInput(prepared), y, begin, end);
}

void WeightMatrix::prefetchRows(int64_t begin, int64_t bytes) const {
  if (begin < 0 || begin >= rows_) return;
  const auto ask = [](const void* base, int64_t from, int64_t count) {
    const auto* p = static_cast<const unsigned char*>(base) + from;
    for (int64_t b = 0; b < count; b += 64) __builtin_prefetch(p + b, 0, 2);
  };
  const int64_t row = rowBytes();
  const int64_t count = std::min(bytes, (rows_ - begin) * row);
  ask(data_, begin * row, count);
  if (!isQuantized(format_)) return;
  const int64_t params = ((count + row - 1) / row) * paramRowBytes();
  ask(scales_, begin * paramRowBytes(), params);
  ask(biases_, begin * paramRowBytes(), params);
}

void WeightMatrix::dequantizeRows(int64_t begin, int64_t count, float* out) const {
  if (!isQuantized(format_)) {
    const std::size_t size = format_ == Format::F32 ? 4 : 2;
    const auto* src =
        static_cast<const unsigned char*>(data_) + static_cast<std::size_t>(begin * cols_) * size;
    if (format_ == Format::F32)
      std::memcpy(out, src, static_cast<std::size_t>(count * cols_) * sizeof(float));
    else
      kernels::active().widen(denseType(format_), src, out, count * cols_);
    return;
  }
  const auto q = quantView(*this, data_, scales_, biases_, bf16Params_);
  kernels::active().dequantize(q, format_ == Format::Affine4 ? 4 : 8, begin, count, out);
}

Linear Linear::load(const Weights& weights, const std::string& prefix, int64_t in, int64_t out,
                    bool withBias) {
  std::vector<float> bias;
  if (withBias) bias = weights.floats(prefix + ".bias", {out});
  return Linear(WeightMatrix::load(weights, prefix, out, in), std::move(bias));
}

Linear::Linear(WeightMatrix weight, std::vector<float> bias)
    : weight_(std::move(weight)), bias_(std::move(bias)) {
  if (!bias_.empty() && static_cast<int64_t>(bias_.size()) != weight_.rows())
    throw std::invalid_argument("Linear: bias size does not match the output width");
}

void Linear::forward(const float* x, int64_t rows, float* y) const {
  const Linear* self = this;
  forwardShared(std::span<const Linear* const>(&self, 1), x, rows, std::span<float* const>(&y, 1));
}

void Linear::forwardShared(std::span<const Linear* const> layers, const float* x, int64_t rows,
                           std::span<float* const> outputs) {
  if (layers.empty() || rows <= 0) return;
  const int64_t in = layers[0]->in();
  for (const Linear* l : layers)
    if (l->in() != in) throw std::invalid_argument("Linear::forwardShared: widths differ");
  auto& pool = ThreadPool::global();

  if (rows < kGemmMinRows) {
    // One parallel pass over the output rows of every layer, per input row.
    // Kept per calling thread, so a decoded token allocates nothing here.
    // (A local reference: inside the tasks the name would mean the worker's own copy.)
    thread_local std::vector<kernels::PreparedInput> callerInputs;
    if (callerInputs.size() < layers.size()) callerInputs.resize(layers.size());
    std::vector<kernels::PreparedInput>& prepared = callerInputs;
    int64_t total = 0;
    for (const Linear* l : layers) total += l->out();
    const auto& k = kernels::active();
    for (int64_t row = 0; row < rows; ++row) {
      const float* xr = x + row * in;
      for (std::size_t i = 0; i < layers.size(); ++i) {
        const WeightMatrix& m = layers[i]->weight_;
        if (isQuantized(m.format_))
          k.prepare(xr, in, m.groupSize_, m.format_ == WeightMatrix::Format::Affine4 ? 4 : 8,
                    prepared[i]);
      }
      pool.forRange(total, 16, [&](int64_t begin, int64_t end, int) {
        int64_t offset = 0;
        for (std::size_t i = 0; i < layers.size(); ++i) {
          const Linear& l = *layers[i];
          const WeightMatrix& m = l.weight_;
          const int64_t lo = std::max(begin, offset) - offset;
          const int64_t hi = std::min(end, offset + m.rows_) - offset;
          offset += m.rows_;
          if (lo >= hi) continue;
          float* y = outputs[i] + row * m.rows_;
          if (isQuantized(m.format_)) {
            const auto q = quantView(m, m.data_, m.scales_, m.biases_, m.bf16Params_);
            (m.format_ == WeightMatrix::Format::Affine4 ? k.matvecQ4 : k.matvecQ8)(
                q, quantInput(prepared[i]), y + lo, lo, hi);
          } else {
            k.matvecDense(denseType(m.format_), m.data_, m.cols_, xr, y + lo, lo, hi);
          }
          if (!l.bias_.empty())
            for (int64_t o = lo; o < hi; ++o) y[o] += l.bias_[static_cast<std::size_t>(o)];
        }
      });
    }
    return;
  }

  const auto& k = kernels::active();
  PreparedChunk& chunkInput = callerChunk();
  int preparedGroupSize = 0;
  int64_t preparedFirst = -1;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (integerTiles(*layers[i])) {
      // This layer and the ones after it of the same group size (q/k/v, gate/up) share the
      // prepared x and one pool job: one wait per group instead of one per layer, and its
      // panels of kPanelCols output rows are small tasks, so that threads finish close
      // together. Every output row is summed whole by one task, so the split changes nothing.
      const int gs = layers[i]->weight_.groupSize_;
      std::size_t last = i + 1;
      while (last < layers.size() && integerTiles(*layers[last]) &&
             layers[last]->weight_.groupSize_ == gs)
        ++last;
      int64_t tasksBefore[kMaxSharedLayers + 1] = {0};
      const std::size_t shared = std::min(last - i, kMaxSharedLayers);
      for (std::size_t j = 0; j < shared; ++j) {
        const int64_t out = layers[i + j]->weight_.rows_;
        tasksBefore[j + 1] = tasksBefore[j] + (out + kPanelCols - 1) / kPanelCols;
      }
      const int64_t chunk = std::min(rows, kPreparedRows);
      for (int64_t first = 0; first < rows; first += chunk) {
        const int64_t count = std::min(chunk, rows - first);
        if (preparedGroupSize != gs || preparedFirst != first) {
          chunkInput.prepare(x + first * in, count, in, gs);
          preparedGroupSize = gs;
          preparedFirst = first;
        }
        const kernels::PreparedRows prepared = chunkInput.view(in, gs);
        const PanelTasks tasks(tasksBefore[shared], count, pool.threads());
        pool.run(tasks.count(), [&](int64_t task, int thread) {
          const PanelTasks::Piece piece = tasks(task);
          std::size_t j = 0;
          while (piece.panel >= tasksBefore[j + 1]) ++j;
          const Linear& l = *layers[i + j];
          const int64_t out = l.out();
          const int64_t o0 = (piece.panel - tasksBefore[j]) * kPanelCols;
          const int64_t n = std::min(kPanelCols, out - o0);
          void* packed = panelScratch(thread, n, in, gs, 0);
          l.integerPanel(rowsFrom(prepared, piece.first), piece.count, o0, n,
                         outputs[i + j] + (first + piece.first) * out + o0, out, packed);
        });
      }
      i += shared - 1;
      continue;
    }
    const Linear& l = *layers[i];
    const WeightMatrix& m = l.weight_;
    const int64_t out = m.rows_;
    float* y = outputs[i];
    const int64_t tiles = (out + kTileRows - 1) / kTileRows;
    kernels::StoredRows stored;
    if (m.format_ != WeightMatrix::Format::F32 && k.matmulStoredTile != nullptr) {
      stored.cols = in;
      if (isQuantized(m.format_)) {
        stored.quant = quantView(m, m.data_, m.scales_, m.biases_, m.bf16Params_);
        stored.bits = m.format_ == WeightMatrix::Format::Affine4 ? 4 : 8;
      } else {
        stored.dense = m.data_;
        stored.denseType = denseType(m.format_);
      }
    }
    // The own kernels give every output the same sums however the rows are split: a dense
    // product whose column tiles alone would leave threads idle also splits its rows, in
    // blocks of at least kMinBlockRows so that each packed tile still serves many rows.
    int64_t rowBlocks = 1;
    if (k.matmulTile != nullptr && !isQuantized(m.format_))
      rowBlocks = std::clamp<int64_t>((3 * pool.threads() + tiles - 1) / tiles, 1,
                                      std::max<int64_t>(1, rows / kMinBlockRows));
    const int64_t blockRows = ((rows + rowBlocks - 1) / rowBlocks + 7) / 8 * 8;
    pool.run(tiles * rowBlocks, [&](int64_t task, int thread) {
      const int64_t o0 = task / rowBlocks * kTileRows;
      const int64_t n = std::min(kTileRows, out - o0);
      const int64_t first = task % rowBlocks * blockRows;
      const int64_t count = std::min(blockRows, rows - first);
      if (count <= 0) return;
      const float* xb = x + first * in;
      float* yb = y + first * out;
      if (stored.cols > 0) {
        // Packed straight from the stored rows; the panels start on a cache line.
        float* packed =
            pool.scratch(thread, static_cast<std::size_t>(kernels::packedFloats(n, in)) + 16);
        packed += (64 - reinterpret_cast<uintptr_t>(packed) % 64) % 64 / sizeof(float);
        if (k.matmulStoredTile(xb, count, stored, o0, n, yb + o0, out, packed)) {
          if (!l.bias_.empty())
            for (int64_t r = 0; r < count; ++r)
              for (int64_t o = o0; o < o0 + n; ++o)
                yb[r * out + o] += l.bias_[static_cast<std::size_t>(o)];
          return;
        }
      }
      // Tiles are fixed at kTileRows so results do not depend on the thread count.
      const bool dense = m.format_ == WeightMatrix::Format::F32;
      const std::size_t tileFloats = dense ? 0 : static_cast<std::size_t>(n * in);
      const std::size_t packFloats =
          k.matmulTile != nullptr ? static_cast<std::size_t>(kernels::packedFloats(n, in)) + 16 : 0;
      float* buffer = pool.scratch(thread, tileFloats + packFloats);
      const float* b;
      if (dense) {
        b = static_cast<const float*>(m.data_) + o0 * in;
      } else {
        m.dequantizeRows(o0, n, buffer);
        b = buffer;
      }
      if (k.matmulTile != nullptr) {
        // The packed panels start on a cache line.
        float* packed = buffer + tileFloats;
        packed += (64 - reinterpret_cast<uintptr_t>(packed) % 64) % 64 / sizeof(float);
        k.matmulTile(xb, count, in, b, n, yb + o0, out, packed);
      } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count),
                    static_cast<int>(n), static_cast<int>(in), 1.0f, xb, static_cast<int>(in), b,
                    static_cast<int>(in), 0.0f, yb + o0, static_cast<int>(out));
      }
      if (!l.bias_.empty())
        for (int64_t r = 0; r < count; ++r)
          for (int64_t o = o0; o < o0 + n; ++o)
            yb[r * out + o] += l.bias_[static_cast<std::size_t>(o)];
    });
  }
}

void Linear::integerPanel(const kernels::PreparedRows& x, int64_t rows, int64_t o0, int64_t n,
                          float* y, int64_t ldy, void* packed) const {
  const WeightMatrix& m = weight_;
  kernels::StoredRows stored;
  stored.cols = m.cols_;
  stored.quant = quantView(m, m.data_, m.scales_, m.biases_, m.bf16Params_);
  stored.bits = m.format_ == WeightMatrix::Format::Affine4 ? 4 : 8;
  kernels::active().matmulQuantTile(x, rows, stored, o0, n, y, ldy, packed);
  if (!bias_.empty())
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t o = 0; o < n; ++o) y[r * ldy + o] += bias_[static_cast<std::size_t>(o0 + o)];
}

void Linear::forwardGated(const Linear& gate, const Linear& up, const float* x, int64_t rows,
                          float* out, std::vector<float>& upRows) {
  if (gate.in() != up.in() || gate.out() != up.out())
    throw std::invalid_argument("Linear::forwardGated: shapes differ");
  if (rows <= 0) return;
  const int64_t in = gate.in();
  const int64_t width = gate.out();
  auto& pool = ThreadPool::global();
  const int gs = gate.weight_.groupSize_;
  if (rows < kGemmMinRows || !integerTiles(gate) || !integerTiles(up) ||
      up.weight_.groupSize_ != gs) {
    upRows.resize(static_cast<std::size_t>(rows * width));
    const Linear* both[] = {&gate, &up};
    float* bothOut[] = {out, upRows.data()};
    forwardShared(both, x, rows, bothOut);
    pool.forRows(rows, [&](int64_t b, int64_t e) {
      siluMul(out + b * width, upRows.data() + b * width, out + b * width, (e - b) * width);
    });
    return;
  }
  // One task per panel of kPanelCols columns: the gate's panel into `out`, the up panel beside
  // the packed weights in the task's scratch, then silu(gate) · up over the panel. The sums are
  // those of the separate products, and SiLU and the product are element by element, so the
  // result is bit for bit that of forwardShared and siluMul.
  PreparedChunk& chunkInput = callerChunk();
  const int64_t panels = (width + kPanelCols - 1) / kPanelCols;
  const int64_t chunk = std::min(rows, kPreparedRows);
  for (int64_t first = 0; first < rows; first += chunk) {
    const int64_t count = std::min(chunk, rows - first);
    chunkInput.prepare(x + first * in, count, in, gs);
    const kernels::PreparedRows prepared = chunkInput.view(in, gs);
    const PanelTasks tasks(panels, count, pool.threads());
    pool.run(tasks.count(), [&](int64_t task, int thread) {
      const PanelTasks::Piece piece = tasks(task);
      const int64_t o0 = piece.panel * kPanelCols;
      const int64_t n = std::min(kPanelCols, width - o0);
      float* packed =
          panelScratch(thread, n, in, gs, static_cast<std::size_t>(piece.count * kPanelCols));
      float* upPanel =
          packed + static_cast<std::size_t>(kernels::quantPackedBytes(n, in, gs)) / sizeof(float);
      const kernels::PreparedRows rowsX = rowsFrom(prepared, piece.first);
      float* y = out + (first + piece.first) * width;
      gate.integerPanel(rowsX, piece.count, o0, n, y + o0, width, packed);
      up.integerPanel(rowsX, piece.count, o0, n, upPanel, n, packed);
      for (int64_t r = 0; r < piece.count; ++r)
        siluMul(y + r * width + o0, upPanel + r * n, y + r * width + o0, n);
    });
  }
}

namespace {

// Prepared rows in caller memory: q and rest [rows, cols] (2 bytes per element), then steps
// [rows, cols / kPreparedBlock], sums and fineSums [rows, cols / groupSize] (at most 12/32 bytes
// per element).
struct PreparedStorage {
  int8_t* q;
  int8_t* rest;
  float* steps;
  float* sums;
  float* fineSums;

  PreparedStorage(const float* memory, int64_t rows, int64_t cols, int groupSize) {
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<float*>(memory));
    const auto elements = static_cast<std::size_t>(rows * cols);
    q = reinterpret_cast<int8_t*>(bytes);
    rest = q + elements;
    // cols is a whole number of blocks of 32, so this stays 4-byte aligned.
    steps = reinterpret_cast<float*>(bytes + 2 * elements);
    sums = steps + rows * (cols / kernels::kPreparedBlock);
    fineSums = sums + rows * (cols / groupSize);
  }
};

}  // namespace

bool Linear::gatesIntoPrepared(const Linear& gate, const Linear& up, const Linear& next,
                               int64_t rows) {
  return rows >= kGemmMinRows && integerTiles(gate) && integerTiles(up) && integerTiles(next) &&
         gate.weight_.groupSize_ == up.weight_.groupSize_ && gate.in() == up.in() &&
         gate.out() == up.out() && next.in() == gate.out();
}

std::size_t Linear::preparedRowsBytes(int64_t rows) const {
  return static_cast<std::size_t>(rows * in() * 2 + rows * (in() / kernels::kPreparedBlock) * 4 +
                                  rows * (in() / weight_.groupSize_) * 8);
}

kernels::PreparedRows Linear::preparedRowsIn(const float* memory, int64_t rows) const {
  const PreparedStorage p(memory, rows, in(), weight_.groupSize_);
  return {p.q, p.rest, p.steps, p.sums, p.fineSums, in(), weight_.groupSize_};
}

void Linear::forwardPrepared(const kernels::PreparedRows& x, int64_t rows, float* y) const {
  auto& pool = ThreadPool::global();
  const int64_t width = out();
  const int64_t panels = (width + kPanelCols - 1) / kPanelCols;
  // In stretches of kPreparedRows rows, as forward runs them.
  for (int64_t first = 0; first < rows; first += kPreparedRows) {
    const int64_t count = std::min(kPreparedRows, rows - first);
    const PanelTasks tasks(panels, count, pool.threads());
    pool.run(tasks.count(), [&](int64_t task, int thread) {
      const PanelTasks::Piece piece = tasks(task);
      const int64_t o0 = piece.panel * kPanelCols;
      const int64_t n = std::min(kPanelCols, width - o0);
      void* packed = panelScratch(thread, n, x.cols, x.groupSize, 0);
      integerPanel(rowsFrom(x, first + piece.first), piece.count, o0, n,
                   y + (first + piece.first) * width + o0, width, packed);
    });
  }
}

void Linear::forwardGatedPrepared(const Linear& gate, const Linear& up, const float* x,
                                  int64_t rows, const Linear& next, float* memory) {
  if (!gatesIntoPrepared(gate, up, next, rows))
    throw std::invalid_argument("Linear::forwardGatedPrepared: layers do not fit");
  const int64_t in = gate.in();
  const int64_t width = gate.out();
  const int gs = gate.weight_.groupSize_;
  const int nextGs = next.weight_.groupSize_;
  const int64_t nextGroups = width / nextGs;
  const int64_t nextBlocks = width / kernels::kPreparedBlock;
  const PreparedStorage target(memory, rows, width, nextGs);
  auto& pool = ThreadPool::global();
  const auto& k = kernels::active();
  // A task makes whole groups of the next layer's input: as many panels as one group spans.
  const int64_t taskCols = std::max<int64_t>(kPanelCols, nextGs);
  const int64_t tasks = (width + taskCols - 1) / taskCols;
  PreparedChunk& chunkInput = callerChunk();
  for (int64_t first = 0; first < rows; first += kPreparedRows) {
    const int64_t count = std::min(kPreparedRows, rows - first);
    chunkInput.prepare(x + first * in, count, in, gs);
    const kernels::PreparedRows prepared = chunkInput.view(in, gs);
    const PanelTasks split(tasks, count, pool.threads());
    pool.run(split.count(), [&](int64_t task, int thread) {
      const PanelTasks::Piece piece = split(task);
      const kernels::PreparedRows rowsX = rowsFrom(prepared, piece.first);
      const int64_t rowsHere = piece.count;
      const int64_t c0 = piece.panel * taskCols;
      const int64_t cols = std::min(taskCols, width - c0);
      const auto tileFloats = static_cast<std::size_t>(rowsHere * (taskCols + kPanelCols));
      float* packed = panelScratch(thread, kPanelCols, in, gs, tileFloats);
      float* tile =
          packed +
          static_cast<std::size_t>(kernels::quantPackedBytes(kPanelCols, in, gs)) / sizeof(float);
      float* upPanel = tile + rowsHere * taskCols;
      for (int64_t o0 = c0; o0 < c0 + cols; o0 += kPanelCols) {
        const int64_t n = std::min(kPanelCols, c0 + cols - o0);
        gate.integerPanel(rowsX, rowsHere, o0, n, tile + (o0 - c0), taskCols, packed);
        up.integerPanel(rowsX, rowsHere, o0, n, upPanel, n, packed);
        for (int64_t r = 0; r < rowsHere; ++r)
          siluMul(tile + r * taskCols + (o0 - c0), upPanel + r * n, tile + r * taskCols + (o0 - c0),
                  n);
      }
      for (int64_t r = 0; r < rowsHere; ++r) {
        const int64_t row = first + piece.first + r;
        k.prepareRows(tile + r * taskCols, 1, cols, nextGs, target.q + row * width + c0,
                      target.rest + row * width + c0,
                      target.steps + row * nextBlocks + c0 / kernels::kPreparedBlock,
                      target.sums + row * nextGroups + c0 / nextGs,
                      target.fineSums + row * nextGroups + c0 / nextGs);
      }
    });
  }
}

Embedding Embedding::load(const Weights& weights, const std::string& prefix, int64_t vocab,
                          int64_t dim) {
  return Embedding(WeightMatrix::load(weights, prefix, vocab, dim));
}

void Embedding::lookup(std::span<const int32_t> ids, float* out) const {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] < 0 || ids[i] >= table_.rows())
      throw std::out_of_range("token id " + std::to_string(ids[i]) + " outside the vocabulary of " +
                              std::to_string(table_.rows()));
    table_.dequantizeRows(ids[i], 1, out + static_cast<int64_t>(i) * table_.cols());
  }
}

}  // namespace orvallo::runtime
