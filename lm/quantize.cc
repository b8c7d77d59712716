/*
 * Reads the quantization block header, checks its version and bit widths, and points each
 * per-order decoding table at its slice of the mapped file without copying anything.
 */
#include "lm/quantize.h"

#include "lm/binary_errors.h"

namespace lm {
namespace ngram {

void Quantization::Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, unsigned order,
                        const std::string &file) {
  constexpr uint8_t kVersion = 2;
  constexpr uint64_t kBlockHeader = 8;
  // Comparing offset with file_size first keeps the unsigned subtraction from wrapping.
  if (offset > file_size || file_size - offset < kBlockHeader)
    ThrowBinaryFormat(file, "Binary file ends inside the quantization block at byte " + std::to_string(offset));
  const uint8_t *block = file_data + offset;
  if (block[0] != kVersion)
    ThrowBinaryFormat(file, "Quantization block at byte " + std::to_string(offset) + " has version " +
                                std::to_string(block[0]) + " but this library reads version 2");
  prob_bits_ = block[1];
  backoff_bits_ = block[2];
  if (prob_bits_ < 1 || prob_bits_ > 25 || backoff_bits_ < 1 || backoff_bits_ > 25)
    ThrowBinaryFormat(file, "Quantization block at byte " + std::to_string(offset) + " has " +
                                std::to_string(prob_bits_) + " probability bits and " +
                                std::to_string(backoff_bits_) + " backoff bits; both must be 1 to 25");
  // Each table holds 2^bits four-byte centres; for example, 8 probability bits give 4 << 8 = 1024
  // bytes.
  const uint64_t prob_bytes = uint64_t(4) << prob_bits_;
  const uint64_t backoff_bytes = uint64_t(4) << backoff_bits_;
  // Orders 2 to order-1 have a prob and a backoff table, and the highest order has only prob:
  // order 4 with 8 and 8 bits gives 8 + 2*(1024+1024) + 1024 = 5128 bytes.
  size_ = kBlockHeader + (order - 2) * (prob_bytes + backoff_bytes) + prob_bytes;
  const uint8_t *at = block + kBlockHeader;
  for (unsigned n = 2; n < order; ++n) {
    prob_[n - 2].centres = at;
    at += prob_bytes;
    backoff_[n - 2].centres = at;
    at += backoff_bytes;
  }
  prob_[order - 2].centres = at;
}

}  // namespace ngram
}  // namespace lm
