// The 64-bit hashes that identify words and n-grams in hash tables and binary
// files. Both are part of the binary format: changing them breaks every file.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lm/string_piece.h"
#include "lm/word_index.h"

namespace lm {

// MurmurHash2, 64-bit "64A" variant, little-endian reads.
inline uint64_t MurmurHash64A(const void *key, std::size_t len, uint64_t seed = 0) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (len * m);
  const unsigned char *data = static_cast<const unsigned char *>(key);
  const unsigned char *end = data + (len / 8) * 8;
  for (; data != end; data += 8) {
    uint64_t k;
    std::memcpy(&k, data, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  const std::size_t rest = len & 7;
  if (rest) {
    for (std::size_t j = 0; j < rest; ++j) h ^= uint64_t(data[j]) << (8 * j);
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

inline uint64_t HashWord(const StringPiece &word) { return MurmurHash64A(word.data(), word.size()); }

// Key of an n-gram w1 .. wn is built from the predicted word wn, folding in
// the context words from the nearest (w(n-1)) to the farthest (w1):
//   key = wn;  key = ExtendKeyLeft(key, w(n-1));  ...  ExtendKeyLeft(key, w1)
inline uint64_t ExtendKeyLeft(uint64_t key, WordIndex older) {
  return (key * 8978948897894561157ULL) ^ ((static_cast<uint64_t>(older) + 1) * 17894857484156487943ULL);
}

// Key of words[0..n-1], given oldest first.
inline uint64_t NgramKey(const WordIndex *words, unsigned n) {
  uint64_t key = words[n - 1];
  for (unsigned j = n - 1; j > 0; --j) key = ExtendKeyLeft(key, words[j - 1]);
  return key;
}

}  // namespace lm
