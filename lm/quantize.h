// Decoding tables of a quantized trie file: per order above 1, a table of
// probability centres and (below the highest order) a table of backoff
// centres; an entry stores codes that index these tables. The tables point
// into the mapped file, which the owning model keeps alive. Read-only after
// loading; safe from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace lm {
namespace ngram {

struct QuantizedTable {
  const uint8_t *centres = nullptr;  // 4-byte floats, possibly unaligned
  float Decode(uint64_t code) const {
    float value;
    std::memcpy(&value, centres + 4 * code, sizeof(value));
    return value;
  }
};

class Quantization {
 public:
  // Parses the block at `offset` in the file; `order` is the model order.
  // Throws lm::FormatLoadException on a bad version or bit widths outside
  // 1..25. The caller checks that the whole block lies inside the file before
  // decoding anything.
  void Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, unsigned order,
            const std::string &file);

  uint64_t Size() const { return size_; }
  unsigned ProbBits() const { return prob_bits_; }
  unsigned BackoffBits() const { return backoff_bits_; }
  // order_minus_2 = n - 2 for order n (2 <= n <= model order).
  const QuantizedTable &Prob(unsigned order_minus_2) const { return prob_[order_minus_2]; }
  const QuantizedTable &Backoff(unsigned order_minus_2) const { return backoff_[order_minus_2]; }

 private:
  static constexpr unsigned kMaxOrders = 5;
  unsigned prob_bits_ = 0, backoff_bits_ = 0;
  uint64_t size_ = 0;
  QuantizedTable prob_[kMaxOrders];
  QuantizedTable backoff_[kMaxOrders];
};

}  // namespace ngram
}  // namespace lm
