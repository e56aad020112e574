// The split of one query's attention (decoding) over the pool: a task per key/value head and
// fixed block of keys runs the query heads that share the head together; the last block of a
// head to finish combines the head's blocks in block order. The blocks do not depend on the
// number of threads, so neither do the results. Shared by the float and the 16-bit caches.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "inference/runtime/thread_pool.h"

namespace orvallo::runtime::detail {

// Keys per task: small enough that a long cache gives every thread work.
inline constexpr int64_t kKeyBlock = 256;

// Combines the blocks' results of the query heads of one key/value head: each block's output
// weighted by its share of the softmax denominator, in block order. A block holds the group's
// outputs, then their highest scores, then their sums.
void mergeBlocks(const float* partials, int64_t blocks, int64_t group, int64_t headDim, float* out);

// The calling thread's room for `floats` partial results and `counters` block counters (set to
// zero), reused by every token. Taken on the caller: inside the tasks a thread_local would be
// the worker's own.
struct DecodingPartials {
  float* floats;
  std::atomic<int64_t>* finished;
};
DecodingPartials callerPartials(int64_t floats, int64_t counters);

// One task's block: keys [first, first + keys) of key/value head kvh. `out` receives the
// group's outputs; with more than one block, maxima and sums receive each head's highest score
// and softmax denominator (else they are null).
struct DecodingBlock {
  int64_t kvh, first, keys;
  float* scores;  // group · keys floats of the thread's scratch
  float* out;
  float* maxima;
  float* sums;
};

// Runs attend(block) for every key/value head and block of `rows` keys, the results of the
// query heads of head kvh going to out + kvh · group · headDim.
template <class Attend>
void runDecodingBlocks(int64_t kvHeads, int64_t group, int64_t headDim, int64_t rows, float* out,
                       Attend&& attend) {
  auto& pool = ThreadPool::global();
  const int64_t blocks = std::max<int64_t>(1, (rows + kKeyBlock - 1) / kKeyBlock);
  const int64_t blockFloats = group * (headDim + 2);
  DecodingPartials partials{nullptr, nullptr};
  if (blocks > 1) partials = callerPartials(kvHeads * blocks * blockFloats, kvHeads);
  pool.run(kvHeads * blocks, [&](int64_t task, int thread) {
    const int64_t kvh = task / blocks, b = task % blocks;
    DecodingBlock block;
    block.kvh = kvh;
    block.first = b * kKeyBlock;
    block.keys = std::min(kKeyBlock, rows - block.first);
    block.scores =
        pool.scratch(thread, static_cast<std::size_t>(group * std::max<int64_t>(block.keys, 1)));
    float* headOut = out + kvh * group * headDim;
    if (blocks == 1) {
      block.out = headOut;
      block.maxima = block.sums = nullptr;
      attend(block);
      return;
    }
    float* head = partials.floats + kvh * blocks * blockFloats;
    block.out = head + b * blockFloats;
    block.maxima = block.out + group * headDim;
    block.sums = block.maxima + group;
    attend(block);
    if (partials.finished[kvh].fetch_add(1, std::memory_order_acq_rel) + 1 == blocks)
      mergeBlocks(head, blocks, group, headDim, headOut);
  });
}

}  // namespace orvallo::runtime::detail
