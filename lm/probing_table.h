// Open-addressing hash tables with linear probing, laid out exactly as in the
// probing binary format: an array of `buckets` fixed-size entries whose first
// 8 bytes are a u64 key; key 0 marks an empty bucket; a key's home bucket is
// key % buckets and collisions move forward, wrapping at the end.
//
// ProbingTable is a view: it never owns its entries, so the same class serves
// tables built from ARPA text and tables mapped from a binary file. Entries
// are packed to 4-byte alignment because sections of a binary file start at
// offsets that are only 4-aligned. Lookups are const and thread-safe; Insert
// is for the single-threaded builder.
#pragma once

#include <cstdint>

namespace lm {
namespace ngram {

#pragma pack(push, 4)
// Vocabulary: hash of the word's bytes -> word index.
struct VocabEntry {
  uint64_t key;
  uint32_t value;
};
// Middle orders: prob with the "independent left" sign flag, backoff whose
// -0.0 means "never a context".
struct MiddleEntry {
  uint64_t key;
  float prob;
  float backoff;
};
// Highest order: prob only (a normal negative float).
struct LongestEntry {
  uint64_t key;
  float prob;
};
// Middle orders of a file with rest costs: the same fields plus the rest
// value, which scoring never reads. At 20 bytes every other key sits at 4
// mod 8, which the packing above makes safe to read.
struct RestMiddleEntry {
  uint64_t key;
  float prob;
  float backoff;
  float rest;
};
#pragma pack(pop)
static_assert(sizeof(VocabEntry) == 12 && sizeof(MiddleEntry) == 16 && sizeof(LongestEntry) == 12 &&
                  sizeof(RestMiddleEntry) == 20,
              "entry sizes are fixed by the binary format");
// A key may sit at 4 mod 8 in a mapped file; loads must not assume more.
static_assert(alignof(VocabEntry) == 4 && alignof(MiddleEntry) == 4 && alignof(LongestEntry) == 4 &&
                  alignof(RestMiddleEntry) == 4,
              "entries are read at 4-byte boundaries");

// Unigram record, indexed by word index.
struct ProbBackoff {
  float prob;
  float backoff;
};
// Unigram record of a file with rest costs.
struct RestProbBackoff {
  float prob;
  float backoff;
  float rest;
};
static_assert(sizeof(ProbBackoff) == 8 && sizeof(RestProbBackoff) == 12, "unigram records are 8 or 12 bytes");

// Buckets of a table built for `entries` entries: max(entries + 1,
// trunc(float(multiplier) * float(entries))), computed in float on purpose.
inline uint64_t ProbingBuckets(uint64_t entries, float multiplier) {
  volatile float product = static_cast<float>(entries) * multiplier;
  const uint64_t scaled = static_cast<uint64_t>(product);
  return scaled > entries + 1 ? scaled : entries + 1;
}

template <class Entry>
class ProbingTable {
 public:
  ProbingTable() : begin_(nullptr), buckets_(0) {}
  ProbingTable(Entry *begin, uint64_t buckets) : begin_(begin), buckets_(buckets) {}

  uint64_t Buckets() const { return buckets_; }
  Entry *Begin() const { return begin_; }

  // Null when absent. The table must hold at least one empty bucket.
  const Entry *Find(uint64_t key) const {
    uint64_t i = key % buckets_;
    for (;;) {
      const Entry &e = begin_[i];
      if (e.key == key) return &e;
      if (e.key == 0) return nullptr;
      if (++i == buckets_) i = 0;
    }
  }
  Entry *FindMutable(uint64_t key) { return const_cast<Entry *>(Find(key)); }

  // Places the entry in the first empty bucket of its probe sequence. The
  // caller guarantees a free bucket remains afterwards (see Full()).
  Entry *Insert(const Entry &entry) {
    uint64_t i = entry.key % buckets_;
    while (begin_[i].key != 0) {
      if (++i == buckets_) i = 0;
    }
    begin_[i] = entry;
    return &begin_[i];
  }

 private:
  Entry *begin_;
  uint64_t buckets_;
};

}  // namespace ngram
}  // namespace lm
