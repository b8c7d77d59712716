// Reading fixed-width fields from the bit-packed n-gram arrays of trie model
// files: bit b of an array is bit (b mod 8) of byte b / 8, least significant
// first. Every array is followed by at least 8 spare bytes, so a field is read
// with one unaligned 8-byte load; callers guarantee that the load stays inside
// the mapped file. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace lm {
namespace ngram {

// Widest field one 8-byte load can deliver at any bit offset.
constexpr unsigned kMaxPackedFieldBits = 57;

// Number of bits needed to write value: 0 for 0, floor(log2 value) + 1 otherwise.
inline unsigned RequiredBits(uint64_t value) {
  unsigned bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

inline uint64_t ReadPacked(const uint8_t *base, uint64_t bit, unsigned length) {
  uint64_t word;
  std::memcpy(&word, base + (bit >> 3), sizeof(word));
  return (word >> (bit & 7)) & ((uint64_t(1) << length) - 1);
}

// 31-bit unquantized probability: the float pattern without its sign bit; the
// true value is always non-positive, so the sign bit is set on reading.
inline float ReadNonPositiveFloat31(const uint8_t *base, uint64_t bit) {
  uint32_t pattern = static_cast<uint32_t>(ReadPacked(base, bit, 31)) | 0x80000000u;
  float value;
  std::memcpy(&value, &pattern, sizeof(value));
  return value;
}

// Full 32-bit float pattern (keeps the distinction between -0.0 and +0.0).
inline float ReadFloat32(const uint8_t *base, uint64_t bit) {
  uint32_t pattern = static_cast<uint32_t>(ReadPacked(base, bit, 32));
  float value;
  std::memcpy(&value, &pattern, sizeof(value));
  return value;
}

}  // namespace ngram
}  // namespace lm
