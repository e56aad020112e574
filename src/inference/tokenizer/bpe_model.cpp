#include "inference/tokenizer/bpe_model.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>

#include "inference/tokenizer/bpe_merge.h"
#include "inference/tokenizer/byte_level.h"
#include "inference/tokenizer/tokenizer_error.h"

namespace orvallo::tokenizer {

namespace {

uint64_t hashText(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

uint64_t pairKey(int32_t left, int32_t right) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(left)) << 32) | static_cast<uint32_t>(right);
}

uint64_t mergeHash(uint64_t key) {
  return key * 0x9E3779B97F4A7C15ull;
}

}  // namespace

void parallelChunks(size_t count, size_t minimumChunk,
                    const std::function<void(size_t, size_t)>& work) {
  const size_t threads =
      std::clamp<size_t>(std::min<size_t>(std::thread::hardware_concurrency(),
                                          count / std::max<size_t>(minimumChunk, 1)),
                         1, 8);
  const size_t chunk = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  std::exception_ptr error;
  std::mutex errorMutex;
  auto guarded = [&](size_t begin, size_t end) {
    try {
      work(begin, end);
    } catch (...) {
      std::lock_guard lock(errorMutex);
      if (!error) error = std::current_exception();
    }
  };
  for (size_t t = 1; t < threads; ++t)
    workers.emplace_back(guarded, std::min(t * chunk, count), std::min((t + 1) * chunk, count));
  guarded(0, std::min(chunk, count));
  for (auto& w : workers) w.join();
  if (error) std::rethrow_exception(error);
}

size_t TokenTable::Shard::slotFor(std::string_view text, uint64_t hash) const {
  const size_t mask = slots.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 24);
  size_t i = hash & mask;
  while (true) {
    const Slot& s = slots[i];
    if (s.id < 0) return i;
    if (s.tag == tag && s.length == text.size() &&
        std::string_view(arena).substr(s.offset, s.length) == text)
      return i;
    i = (i + 1) & mask;
  }
}

void TokenTable::Shard::reserve(size_t entries) {
  size_t capacity = 16;
  while (capacity < entries * 2) capacity *= 2;
  if (capacity <= slots.size()) return;
  std::vector<Slot> old = std::move(slots);
  slots.assign(capacity, Slot{});
  for (const Slot& s : old) {
    if (s.id < 0) continue;
    const std::string_view text = std::string_view(arena).substr(s.offset, s.length);
    slots[slotFor(text, hashText(text))] = s;
  }
}

void TokenTable::Shard::set(std::string_view text, uint64_t hash, int32_t id) {
  if ((count + 1) * 2 > slots.size()) reserve(count * 2 + 8);
  Slot& s = slots[slotFor(text, hash)];
  if (s.id < 0) {
    s.tag = static_cast<uint32_t>(hash >> 24);
    s.offset = static_cast<uint32_t>(arena.size());
    s.length = static_cast<uint32_t>(text.size());
    arena.append(text);
    ++count;
  }
  s.id = id;
}

void TokenTable::build(std::span<const VocabEntry> entries) {
  std::vector<uint64_t> hashes(entries.size());
  parallelChunks(entries.size(), 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) hashes[i] = hashText(entries[i].text);
  });
  // One shard per task; each walks the entries in order, so a later duplicate still wins.
  const size_t minimum = entries.size() < 4096 ? shards_.size() : 1;
  parallelChunks(shards_.size(), minimum, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      Shard& shard = shards_[k];
      shard = Shard{};
      shard.reserve(entries.size() / shards_.size() + entries.size() / 64 + 16);
      for (size_t i = 0; i < entries.size(); ++i)
        if (shardOf(hashes[i]) == k) shard.set(entries[i].text, hashes[i], entries[i].id);
    }
  });
}

void TokenTable::set(std::string_view text, int32_t id) {
  const uint64_t hash = hashText(text);
  shards_[shardOf(hash)].set(text, hash, id);
}

std::optional<int32_t> TokenTable::find(std::string_view text) const {
  const uint64_t hash = hashText(text);
  const Shard& shard = shards_[shardOf(hash)];
  if (shard.slots.empty()) return std::nullopt;
  const Slot& s = shard.slots[shard.slotFor(text, hash)];
  if (s.id < 0) return std::nullopt;
  return s.id;
}

size_t TokenTable::size() const {
  size_t n = 0;
  for (const Shard& s : shards_) n += s.count;
  return n;
}

void BpeModel::setVocab(std::span<const VocabEntry> entries) {
  vocab_.build(entries);
  int32_t maxId = -1;
  size_t textBytes = 0;
  for (const VocabEntry& e : entries) {
    if (e.id < 0) throw TokenizerError::invalidFormat("negative token id " + std::to_string(e.id));
    maxId = std::max(maxId, e.id);
    textBytes += e.text.size();
  }
  tokenText_.clear();
  tokenText_.reserve(textBytes);
  spans_.assign(static_cast<size_t>(maxId + 1), {kNoToken, 0});
  for (const VocabEntry& e : entries) {
    spans_[static_cast<size_t>(e.id)] = {static_cast<uint32_t>(tokenText_.size()),
                                         static_cast<uint32_t>(e.text.size())};
    tokenText_.append(e.text);
  }
  const auto& alphabet = byteLevelAlphabet();
  for (int b = 0; b < 256; ++b) byteIds_[b] = vocab_.find(alphabet.utf8[b]).value_or(-1);
}

std::optional<std::string_view> BpeModel::token(int32_t id) const {
  if (id < 0 || static_cast<size_t>(id) >= spans_.size()) return std::nullopt;
  const auto [offset, length] = spans_[static_cast<size_t>(id)];
  if (offset == kNoToken) return std::nullopt;
  return std::string_view(tokenText_).substr(offset, length);
}

void BpeModel::setMerges(std::span<const std::pair<std::string_view, std::string_view>> merges) {
  // Resolving the symbols is three lookups per merge in a table larger than the caches;
  // spread over threads it stops dominating the load time.
  struct Resolved {
    int32_t left, right, merged;
  };
  std::vector<Resolved> resolved(merges.size());
  std::vector<size_t> missing;
  std::mutex missingMutex;
  parallelChunks(merges.size(), 4096, [&](size_t begin, size_t end) {
    std::string joined;
    for (size_t i = begin; i < end; ++i) {
      const auto& [left, right] = merges[i];
      joined.assign(left).append(right);
      const auto l = vocab_.find(left);
      const auto r = vocab_.find(right);
      const auto m = vocab_.find(joined);
      if (!l || !r || !m) {
        std::lock_guard lock(missingMutex);
        missing.push_back(i);
        continue;
      }
      resolved[i] = Resolved{*l, *r, *m};
    }
  });
  if (!missing.empty()) {
    const auto& [left, right] = merges[*std::min_element(missing.begin(), missing.end())];
    throw TokenizerError::invalidFormat("merge \"" + std::string(left) + " " + std::string(right) +
                                        "\" uses a token outside the vocabulary");
  }

  // One shard per thread, each walking the list in order: a repeated pair takes its
  // later rank, as the list's last word.
  std::array<size_t, kMergeShards> counts{};
  parallelChunks(kMergeShards, resolved.size() < 4096 ? kMergeShards : 1,
                 [&](size_t begin, size_t end) {
                   for (size_t k = begin; k < end; ++k) {
                     std::vector<MergeSlot>& shard = merges_[k];
                     size_t members = 0;
                     for (const Resolved& r : resolved)
                       if (mergeShard(mergeHash(pairKey(r.left, r.right))) == k) ++members;
                     size_t capacity = 16;
                     while (capacity < members * 2) capacity *= 2;
                     shard.assign(capacity, MergeSlot{});
                     const size_t mask = capacity - 1;
                     for (size_t i = 0; i < resolved.size(); ++i) {
                       const uint64_t key = pairKey(resolved[i].left, resolved[i].right);
                       const uint64_t hash = mergeHash(key);
                       if (mergeShard(hash) != k) continue;
                       size_t slot = (hash >> 20) & mask;
                       while (shard[slot].rank >= 0 && shard[slot].key != key)
                         slot = (slot + 1) & mask;
                       if (shard[slot].rank < 0) ++counts[k];
                       shard[slot] = MergeSlot{key, static_cast<int32_t>(i), resolved[i].merged};
                     }
                   }
                 });
  mergeCount_ = 0;
  for (size_t c : counts) mergeCount_ += c;
}

const BpeModel::MergeSlot* BpeModel::findMerge(int32_t left, int32_t right) const {
  const uint64_t key = pairKey(left, right);
  const uint64_t hash = mergeHash(key);
  const std::vector<MergeSlot>& shard = merges_[mergeShard(hash)];
  if (shard.empty()) return nullptr;
  const size_t mask = shard.size() - 1;
  size_t i = (hash >> 20) & mask;
  while (shard[i].rank >= 0) {
    if (shard[i].key == key) return &shard[i];
    i = (i + 1) & mask;
  }
  return nullptr;
}
void BpeModel::mergeSymbols(std::vector<int32_t>& symbols) const {
  mergeByRank(symbols, [this](int32_t left, int32_t right) -> std::optional<BpeMerge<int32_t>> {
    const MergeSlot* m = findMerge(left, right);
    if (m == nullptr) return std::nullopt;
    return BpeMerge<int32_t>{m->rank, m->merged};
  });
}

void BpeModel::encodePiece(std::string_view bytes, std::vector<int32_t>& ids) const {
  if (bytes.empty()) return;
  const bool cacheable = bytes.size() <= kCacheMaxPiece;
  if (cacheable) {
    std::lock_guard lock(cacheMutex_);
    if (auto it = cache_.find(std::string(bytes)); it != cache_.end()) {
      ids.insert(ids.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  std::vector<int32_t> symbols;
  bool whole = false;
  if (ignoreMerges_) {
    if (auto id = vocab_.find(byteLevelEncode(bytes))) {
      symbols.push_back(*id);
      whole = true;
    }
  }
  if (!whole) {
    symbols.reserve(bytes.size());
    for (unsigned char b : bytes)
      if (byteIds_[b] >= 0) symbols.push_back(byteIds_[b]);
    mergeSymbols(symbols);
  }
  ids.insert(ids.end(), symbols.begin(), symbols.end());
  if (cacheable) {
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() < kCacheCapacity) cache_.emplace(std::string(bytes), std::move(symbols));
  }
}

}  // namespace orvallo::tokenizer
