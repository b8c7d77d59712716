// The bit-packed n-gram arrays of a trie model file, read in place from the
// mapped file. The trie is built over reversed n-grams: the unigram record of
// the predicted word gives a range of order-2 entries, an entry found there by
// its (older) context word gives a range of order-3 entries, and so on. Ranges
// are [begin, end) entry positions of the next order's array; entries within
// a range are sorted by word. Every pointer was checked against the array
// sizes at load time, so lookups follow them without further tests. These
// types point into memory owned by the model; read-only after loading and
// safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lm/bit_packing.h"
#include "lm/quantize.h"

namespace lm {
namespace ngram {

// Child range in the next order's array. An empty range means no longer
// n-gram ends with this one.
struct TrieRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool Empty() const { return begin == end; }
};

// One order's pointer compression: entries keep the low bits of their pointer;
// the high part is k for entries at positions offsets[k] .. offsets[k+1]-1.
class ArrayPointers {
 public:
  // Parses the block at `offset` for an order with `entries` entries whose
  // pointers run up to `next_count`. Returns the block size. Reads only the
  // block's first two bytes; Validate reads the rest once the caller has
  // checked that the file holds the whole block.
  uint64_t Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t entries,
                uint64_t next_count, const std::string &file);
  void Validate(uint64_t entries, const std::string &file) const;

  unsigned LowBits() const { return low_bits_; }
  uint64_t High(uint64_t position) const {
    // Largest k with offsets[k] <= position; offsets[0] is 0.
    uint64_t lo = 0, hi = count_;
    while (hi - lo > 1) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (Offset(mid) <= position) lo = mid; else hi = mid;
    }
    return lo;
  }
  uint64_t Count() const { return count_; }
  uint64_t Offset(uint64_t k) const {
    uint64_t value;
    std::memcpy(&value, offsets_ + 8 * k, sizeof(value));
    return value;
  }

 private:
  const uint8_t *offsets_ = nullptr;
  uint64_t block_offset_ = 0;
  uint64_t count_ = 0;
  unsigned low_bits_ = 0;
};

// Entry layout of one order above 1, shared by middle and highest orders.
struct PackedLayout {
  unsigned word_bits = 0;
  unsigned total_bits = 0;
  // Bit offsets inside an entry; widths of the value fields.
  unsigned prob_shift = 0, prob_bits = 0;
  unsigned backoff_shift = 0, backoff_bits = 0;
  unsigned pointer_shift = 0, pointer_bits = 0;
};

class TrieOrderArray {
 public:
  // Sets up order `n` (2..order) at `offset`; returns the offset just past it
  // (past its pointer block and entries). `quant` is null for unquantized
  // files. Only the pointer block's first bytes are read here; the caller
  // checks the file size before calling ValidatePointers or any lookup.
  uint64_t Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, unsigned n, bool longest,
                uint64_t entries, uint64_t next_count, unsigned word_bits, const Quantization *quant,
                bool array_compressed, const std::string &file);

  // Checks that the child pointers never decrease and end at the next order's
  // size, so every range handed out stays inside the next array. Middle
  // orders only.
  void ValidatePointers(uint64_t next_count, const std::string &file) const;

  // Binary search of `word` in `range`; returns the position or `npos`.
  static constexpr uint64_t npos = ~uint64_t(0);
  uint64_t Find(const TrieRange &range, uint32_t word) const {
    uint64_t lo = range.begin, hi = range.end;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      uint64_t at = ReadPacked(base_, mid * layout_.total_bits, layout_.word_bits);
      if (at < word) lo = mid + 1;
      else if (at > word) hi = mid;
      else return mid;
    }
    return npos;
  }

  float Prob(uint64_t position) const {
    uint64_t bit = position * layout_.total_bits + layout_.prob_shift;
    if (quant_prob_) return quant_prob_->Decode(ReadPacked(base_, bit, layout_.prob_bits));
    return ReadNonPositiveFloat31(base_, bit);
  }
  float Backoff(uint64_t position) const {
    uint64_t bit = position * layout_.total_bits + layout_.backoff_shift;
    if (quant_backoff_) return quant_backoff_->Decode(ReadPacked(base_, bit, layout_.backoff_bits));
    return ReadFloat32(base_, bit);
  }
  uint64_t Pointer(uint64_t position) const {
    if (!array_compressed_) return LowPointer(position);
    return (pointers_.High(position) << pointers_.LowBits()) | LowPointer(position);
  }
  TrieRange Children(uint64_t position) const {
    if (!array_compressed_) return TrieRange{Pointer(position), Pointer(position + 1)};
    // The next entry's high part is the same or a few steps further: walk
    // instead of searching again.
    uint64_t high = pointers_.High(position);
    const uint64_t begin = (high << pointers_.LowBits()) | LowPointer(position);
    while (high + 1 < pointers_.Count() && pointers_.Offset(high + 1) <= position + 1) ++high;
    return TrieRange{begin, (high << pointers_.LowBits()) | LowPointer(position + 1)};
  }

  uint64_t Entries() const { return entries_; }
  const PackedLayout &Layout() const { return layout_; }

 private:
  uint64_t LowPointer(uint64_t position) const {
    return ReadPacked(base_, position * layout_.total_bits + layout_.pointer_shift, layout_.pointer_bits);
  }

  const uint8_t *base_ = nullptr;
  uint64_t entries_ = 0;
  PackedLayout layout_;
  const QuantizedTable *quant_prob_ = nullptr;
  const QuantizedTable *quant_backoff_ = nullptr;
  bool array_compressed_ = false;
  ArrayPointers pointers_;
};

// Unigram records: prob, backoff and the start of the word's order-2 range;
// the record after the last word holds the end of that range.
class TrieUnigrams {
 public:
  // Returns the offset past the records; Validate reads them.
  uint64_t Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t words,
                const std::string &file);
  // Checks that the bigram ranges never decrease and end at `bigrams`.
  void Validate(uint64_t bigrams, const std::string &file) const;
  float Prob(uint32_t word) const { return Field<float>(word, 0); }
  float Backoff(uint32_t word) const { return Field<float>(word, 4); }
  TrieRange Children(uint32_t word) const {
    return TrieRange{Field<uint64_t>(word, 8), Field<uint64_t>(word + 1, 8)};
  }
  uint64_t Words() const { return words_; }

 private:
  template <class T> T Field(uint64_t word, unsigned at) const {
    T value;
    std::memcpy(&value, base_ + 16 * word + at, sizeof(T));
    return value;
  }
  const uint8_t *base_ = nullptr;
  uint64_t words_ = 0;
};

}  // namespace ngram
}  // namespace lm
