// Byte-level BPE over token ids: the vocabulary, the merge table keyed by the pair of ids,
// and a cache of merged pieces. Built once when a tokenizer loads, then only read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvallo::tokenizer {

struct VocabEntry {
  std::string_view text;
  int32_t id = 0;
};

// Token text -> id. The table is split into shards by hash so that a vocabulary of 150k
// entries is built by several threads at once; each shard keeps its texts in one arena.
class TokenTable {
 public:
  // Replaces the content; of entries with the same text the later one wins.
  void build(std::span<const VocabEntry> entries);
  // Adds or replaces one entry.
  void set(std::string_view text, int32_t id);
  std::optional<int32_t> find(std::string_view text) const;
  size_t size() const;

 private:
  struct Slot {
    uint32_t tag = 0;  // bits of the hash, checked before the text
    int32_t id = -1;   // -1: empty slot
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  struct Shard {
    std::string arena;
    std::vector<Slot> slots;
    size_t count = 0;
    size_t slotFor(std::string_view text, uint64_t hash) const;
    void reserve(size_t entries);
    void set(std::string_view text, uint64_t hash, int32_t id);
  };
  static constexpr int kShardBits = 3;
  static size_t shardOf(uint64_t hash) { return static_cast<size_t>(hash >> (64 - kShardBits)); }

  std::array<Shard, size_t{1} << kShardBits> shards_;
};

class BpeModel {
 public:
  // The vocabulary, in any order; ids need not be dense. Replaces any earlier one.
  void setVocab(std::span<const VocabEntry> entries);
  // The merge list in rank order; both symbols and their concatenation must be in the
  // vocabulary. Throws TokenizerError otherwise. Call after setVocab.
  void setMerges(std::span<const std::pair<std::string_view, std::string_view>> merges);
  void setIgnoreMerges(bool ignore) { ignoreMerges_ = ignore; }

  std::optional<int32_t> tokenId(std::string_view token) const { return vocab_.find(token); }
  std::optional<std::string_view> token(int32_t id) const;
  size_t vocabSize() const { return vocab_.size(); }
  size_t mergeCount() const { return mergeCount_; }

  // Appends the ids of one pre-tokenized piece, given as raw bytes (the byte-level mapping
  // is applied here). Bytes whose character is not in the vocabulary are dropped.
  void encodePiece(std::string_view bytes, std::vector<int32_t>& ids) const;

 private:
  struct MergeSlot {
    uint64_t key = 0;
    int32_t rank = -1;  // -1: empty slot
    int32_t merged = 0;
  };
  const MergeSlot* findMerge(int32_t left, int32_t right) const;
  void mergeSymbols(std::vector<int32_t>& symbols) const;

  TokenTable vocab_;
  std::string tokenText_;                             // every token text, one after another
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // by id: offset and length in tokenText_
  static constexpr uint32_t kNoToken = UINT32_MAX;
  std::array<int32_t, 256> byteIds_{};
  static constexpr size_t kMergeShards = 8;
  static size_t mergeShard(uint64_t hash) { return static_cast<size_t>(hash >> 61); }
  std::array<std::vector<MergeSlot>, kMergeShards> merges_;
  size_t mergeCount_ = 0;
  bool ignoreMerges_ = false;

  static constexpr size_t kCacheCapacity = 10000;
  static constexpr size_t kCacheMaxPiece = 256;
  mutable std::mutex cacheMutex_;
  mutable std::unordered_map<std::string, std::vector<int32_t>> cache_;
};

// Runs work(begin, end) over [0, count) in chunks of at least `minimumChunk` on up to eight
// threads; used while loading. The first exception is passed on.
void parallelChunks(size_t count, size_t minimumChunk,
                    const std::function<void(size_t, size_t)>& work);

}  // namespace orvallo::tokenizer
