// The BPE merge loop shared by the tokenizers: whatever a symbol is (a token id, a token
// text), the pieces merge in the same order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

namespace orvallo::tokenizer {

template <class Symbol>
struct BpeMerge {
  int64_t rank = 0;  // lower merges first
  Symbol merged;
};

// Merges adjacent symbols in place: the pair of lowest rank first, the leftmost among equal
// ranks, until no adjacent pair has a merge. findMerge(left, right) returns the pair's
// std::optional<BpeMerge<Symbol>>. Pairs wait in a heap over a linked list of symbols, so
// long pieces (a page of Chinese text) stay n log n. A queued pair is checked again when it
// comes up: its symbols may have merged with others since.
template <class Symbol, class FindMerge>
void mergeByRank(std::vector<Symbol>& symbols, FindMerge&& findMerge) {
  const auto n = static_cast<int32_t>(symbols.size());
  if (n < 2) return;
  struct Candidate {
    int64_t rank;
    int32_t pos;
    bool operator>(const Candidate& o) const {
      return rank != o.rank ? rank > o.rank : pos > o.pos;
    }
  };
  std::vector<int32_t> next(static_cast<size_t>(n)), prev(static_cast<size_t>(n));
  std::vector<bool> alive(static_cast<size_t>(n), true);
  for (int32_t i = 0; i < n; ++i) {
    next[i] = i + 1 < n ? i + 1 : -1;
    prev[i] = i - 1;
  }
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> queue;
  auto consider = [&](int32_t pos) {
    if (pos < 0 || next[pos] < 0) return;
    if (const auto m = findMerge(symbols[pos], symbols[next[pos]])) queue.push({m->rank, pos});
  };
  for (int32_t i = 0; i + 1 < n; ++i) consider(i);
  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    if (!alive[c.pos] || next[c.pos] < 0) continue;
    const int32_t right = next[c.pos];
    // The pair now at c.pos merges only at the queued rank; a pair of that same rank formed
    // later was queued at the same place, so taking it now changes nothing.
    auto m = findMerge(symbols[c.pos], symbols[right]);
    if (!m || m->rank != c.rank) continue;
    symbols[c.pos] = std::move(m->merged);
    alive[right] = false;
    next[c.pos] = next[right];
    if (next[right] >= 0) prev[next[right]] = c.pos;
    consider(prev[c.pos]);
    consider(c.pos);
  }
  size_t w = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!alive[i]) continue;
    if (w != static_cast<size_t>(i)) symbols[w] = std::move(symbols[i]);  // never onto itself
    ++w;
  }
  symbols.resize(w);
}

}  // namespace orvallo::tokenizer
