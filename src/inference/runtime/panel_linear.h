// A float matrix used only for products over many rows (a convolution run as a matrix product
// over its im2col columns), laid out once when built as the panels the AVX-512 product reads,
// so that no call packs it again; on CPUs without that product it stays a Linear.
//
//   PanelLinear conv(std::move(weights), out, in, std::move(bias));
//   conv.forward(columns, rows, y);   // columns [rows, in] → y [rows, out] (+ bias)
#pragma once

#include <cstdint>
#include <vector>

#include "inference/runtime/linear.h"

namespace orvallo::runtime {

class PanelLinear {
 public:
  PanelLinear() = default;
  // weight [out, in] row-major; bias empty or [out].
  PanelLinear(std::vector<float> weight, int64_t out, int64_t in, std::vector<float> bias);

  int64_t in() const { return in_; }
  int64_t out() const { return out_; }

  // x [rows, in] → y [rows, out]; x and y must not overlap. Runs on the thread pool, split over
  // blocks of rows and panels of columns.
  void forward(const float* x, int64_t rows, float* y) const;

  // Whether the matrix is packed (this CPU has the AVX-512 product): forwardWindows needs it.
  bool packed() const { return !panels_.empty(); }
  // As forward, with row r of x read as `taps` runs of in() / taps floats at
  // windows[r · taps + t] (see convolutionWindows). Only when packed().
  void forwardWindows(const float* const* windows, int taps, int64_t rows, float* y) const;

 private:
  int64_t in_ = 0, out_ = 0;
  std::vector<float> panels_;  // empty: the fallback does the products
  std::vector<float> bias_;
  Linear fallback_;

  // Runs fn(firstRow, rowCount, firstColumn, columnCount, yBlock) over the tasks of a product,
  // then adds the bias.
  template <class F>
  void forTasks(int64_t rows, float* y, F&& fn) const;
};

}  // namespace orvallo::runtime
