#include "inference/runtime/panel_linear.h"

#include <algorithm>
#include <stdexcept>

#include "inference/runtime/kernels.h"
#include "inference/runtime/thread_pool.h"

namespace orvallo::runtime {

namespace {

// Rows per task (a multiple of the microkernel's 8) and panels of 32 columns per task: small
// enough that every thread gets several tasks, large enough that a panel read from the cache
// serves many rows.
constexpr int64_t kRowBlock = 64;
constexpr int64_t kPanelsPerTask = 2;

}  // namespace

PanelLinear::PanelLinear(std::vector<float> weight, int64_t out, int64_t in,
                         std::vector<float> bias)
    : in_(in), out_(out), bias_(std::move(bias)) {
  if (static_cast<int64_t>(weight.size()) != out * in)
    throw std::invalid_argument("PanelLinear: weight size does not match the shape");
  if (!bias_.empty() && static_cast<int64_t>(bias_.size()) != out)
    throw std::invalid_argument("PanelLinear: bias size does not match the output width");
  if (kernels::avx512() != nullptr) {
    panels_.resize(static_cast<std::size_t>(kernels::packedFloats(out, in)));
    kernels::detail::packPanels(weight.data(), out, in, panels_.data());
  } else {
    fallback_ = Linear(WeightMatrix::fromFloats(std::move(weight), out, in), bias_);
  }
}

template <class F>
void PanelLinear::forTasks(int64_t rows, float* y, F&& fn) const {
  const int64_t rowBlocks = (rows + kRowBlock - 1) / kRowBlock;
  const int64_t panelGroups = (out_ + 32 * kPanelsPerTask - 1) / (32 * kPanelsPerTask);
  // Consecutive tasks share their panels, so threads that run them side by side find the
  // panels in the shared cache.
  ThreadPool::global().run(rowBlocks * panelGroups, [&](int64_t task, int) {
    const int64_t r0 = task % rowBlocks * kRowBlock;
    const int64_t n0 = task / rowBlocks * 32 * kPanelsPerTask;
    const int64_t n = std::min(32 * kPanelsPerTask, out_ - n0);
    const int64_t count = std::min(kRowBlock, rows - r0);
    float* block = y + r0 * out_ + n0;
    fn(r0, count, n0, n, block);
    if (!bias_.empty())
      for (int64_t r = 0; r < count; ++r)
        for (int64_t j = 0; j < n; ++j)
          block[r * out_ + j] += bias_[static_cast<std::size_t>(n0 + j)];
  });
}

void PanelLinear::forward(const float* x, int64_t rows, float* y) const {
  if (rows <= 0) return;
  if (panels_.empty()) {
    fallback_.forward(x, rows, y);
    return;
  }
  forTasks(rows, y, [&](int64_t r0, int64_t count, int64_t n0, int64_t n, float* block) {
    kernels::detail::matmulPanelsAvx512(x + r0 * in_, count, in_, panels_.data() + n0 * in_, n,
                                        block, out_);
  });
}

void PanelLinear::forwardWindows(const float* const* windows, int taps, int64_t rows,
                                 float* y) const {
  if (panels_.empty() || taps <= 0 || in_ % taps != 0)
    throw std::logic_error("PanelLinear::forwardWindows: not packed, or taps do not divide in");
  if (rows <= 0) return;
  forTasks(rows, y, [&](int64_t r0, int64_t count, int64_t n0, int64_t n, float* block) {
    kernels::detail::matmulPanelsTapsAvx512(windows + r0 * taps, count, taps, in_ / taps,
                                            panels_.data() + n0 * in_, n, block, out_);
  });
}

}  // namespace orvallo::runtime
