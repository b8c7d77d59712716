// The fixed part of a binary model file: the 88-byte sanity block, the
// parameters (order, model type, probing multiplier, whether the vocabulary
// strings follow) and the n-gram counts. Parsing only reads the bytes it is
// given and checks them against the file size; it owns nothing. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lm {
namespace ngram {

constexpr std::size_t kBinarySanitySize = 88;
constexpr unsigned kBinaryMaxOrder = 6;

// Model type numbers as stored in the file.
enum BinaryModelType : int32_t {
  kBinaryProbing = 0,
  kBinaryRestProbing = 1,
  kBinaryTrie = 2,
  kBinaryQuantTrie = 3,
  kBinaryArrayTrie = 4,
  kBinaryQuantArrayTrie = 5,
};

struct BinaryHeader {
  unsigned order = 0;
  float probing_multiplier = 0.0f;
  int32_t model_type = 0;
  bool has_vocabulary = false;
  // One count per order, order 1 first.
  std::vector<uint64_t> counts;
  // Size of the header including padding: where the vocabulary section starts.
  uint64_t size = 0;

  bool IsTrie() const { return model_type >= kBinaryTrie; }
  bool IsQuantized() const {
    return model_type == kBinaryQuantTrie || model_type == kBinaryQuantArrayTrie;
  }
  bool IsArrayCompressed() const {
    return model_type == kBinaryArrayTrie || model_type == kBinaryQuantArrayTrie;
  }
};

// Decides from the first bytes of a file whether it is a binary model.
// `prefix` holds min(file_size, kBinarySanitySize) bytes. Returns true only
// for an exact sanity block in a file longer than it; throws
// lm::FormatLoadException for files that carry the binary magic but cannot be
// loaded (unfinished build, other format version, other machine layout);
// returns false for everything else (ARPA text, compressed files).
bool MatchBinaryMagic(const uint8_t *prefix, std::size_t prefix_size, uint64_t file_size,
                      const std::string &file);

// Parses and validates the parameters and counts. `data` holds the whole file.
BinaryHeader ParseBinaryHeader(const uint8_t *data, uint64_t file_size, const std::string &file);

}  // namespace ngram
}  // namespace lm
