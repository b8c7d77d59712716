// Every section of a trie model file (types 2 to 5), located and validated in
// the mapped file: the sorted word hashes that give word indices, the optional
// quantization tables, the unigram records and one bit-packed array per order
// above 1. Holds pointers into memory that the model keeps mapped; read-only
// after Load and safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lm/binary_header.h"
#include "lm/quantize.h"
#include "lm/trie_arrays.h"

namespace lm {
namespace ngram {

// Word hashes sorted ascending; a word's index is 1 + its hash's position, 0
// when absent (index 0 is the unknown word, which has no hash).
class SortedWordHashes {
 public:
  // Reads the stored count; returns the offset past the section.
  uint64_t Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t unigrams,
                const std::string &file);
  // Checks the order of the hashes, once the section is known to be in the file.
  void Validate(const std::string &file) const;
  uint32_t Index(uint64_t hash) const {
    uint64_t lo = 0, hi = count_;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      uint64_t at = At(mid);
      if (at < hash) lo = mid + 1;
      else if (at > hash) hi = mid;
      else return static_cast<uint32_t>(mid + 1);
    }
    return 0;
  }
  uint64_t Count() const { return count_; }

 private:
  uint64_t At(uint64_t position) const {
    uint64_t value;
    std::memcpy(&value, hashes_ + 8 * position, sizeof(value));
    return value;
  }
  const uint8_t *hashes_ = nullptr;
  uint64_t count_ = 0;
  uint64_t offset_ = 0;
};

class TrieStore {
 public:
  // Locates every section after the header; returns the offset where the
  // vocabulary strings start (the end of the search section).
  uint64_t Load(const uint8_t *file_data, uint64_t file_size, const BinaryHeader &header,
                const std::string &file);

  unsigned Order() const { return order_; }
  const SortedWordHashes &Vocabulary() const { return vocabulary_; }
  const TrieUnigrams &Unigrams() const { return unigrams_; }
  // n = 2 .. Order().
  const TrieOrderArray &Array(unsigned n) const { return arrays_[n - 2]; }

 private:
  unsigned order_ = 0;
  SortedWordHashes vocabulary_;
  Quantization quantization_;
  TrieUnigrams unigrams_;
  TrieOrderArray arrays_[kBinaryMaxOrder - 1];
};

}  // namespace ngram
}  // namespace lm
