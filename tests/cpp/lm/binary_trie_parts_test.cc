// The trie file's building blocks on their own: field widths, bit-packed
// reads across byte boundaries, and the pointer-compression split that the
// writer chose (which fixes every later offset in the file).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lm/bit_packing.h"
#include "lm/exceptions.h"
#include "lm/trie_arrays.h"

namespace {

using lm::ngram::ArrayPointers;
using lm::ngram::ReadPacked;
using lm::ngram::RequiredBits;

TEST(BinaryTrieParts, RequiredBits) {
  const std::vector<std::pair<uint64_t, unsigned>> cases = {
      {0, 0}, {1, 1}, {2, 2}, {3, 2}, {522, 10}, {1023, 10}, {1024, 11}, {uint64_t(1) << 40, 41}};
  for (const auto &c : cases) EXPECT_EQ(c.second, RequiredBits(c.first)) << c.first;
}

TEST(BinaryTrieParts, PackedFieldsCrossByteBoundaries) {
  // Entries of 13 bits: 5-bit word, 8-bit value, written bit by bit.
  const unsigned width = 13;
  std::vector<uint8_t> bytes(64, 0);
  auto put = [&](uint64_t bit, unsigned length, uint64_t value) {
    for (unsigned k = 0; k < length; ++k)
      if (value >> k & 1) bytes[(bit + k) / 8] |= uint8_t(1u << ((bit + k) % 8));
  };
  for (uint64_t i = 0; i < 20; ++i) {
    put(i * width, 5, (i * 7) % 32);
    put(i * width + 5, 8, 255 - i * 11);
  }
  for (uint64_t i = 0; i < 20; ++i) {
    EXPECT_EQ((i * 7) % 32, ReadPacked(bytes.data(), i * width, 5)) << i;
    EXPECT_EQ(255 - i * 11, ReadPacked(bytes.data(), i * width + 5, 8)) << i;
  }
  // 31-bit probability: sign forced on; 32-bit backoff keeps -0.0 apart from +0.0.
  std::vector<uint8_t> floats(16, 0);
  const float half = 0.5f;
  uint32_t pattern;
  std::memcpy(&pattern, &half, 4);
  std::memcpy(floats.data(), &pattern, 4);
  EXPECT_EQ(-0.5f, lm::ngram::ReadNonPositiveFloat31(floats.data(), 0));
  pattern = 0x80000000u;
  std::memcpy(floats.data() + 4, &pattern, 4);
  const float negative_zero = lm::ngram::ReadFloat32(floats.data(), 32);
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_FALSE(std::signbit(lm::ngram::ReadFloat32(floats.data(), 64)));
}

// (entries, next order's count, configured bits) -> stored low bits, table length.
TEST(BinaryTrieParts, PointerCompressionSplitMatchesTheWriter) {
  struct Case {
    uint64_t entries, next_count;
    uint8_t configured;
    unsigned low_bits;
    uint64_t table_length;
  };
  const std::vector<Case> cases = {
      {979, 945, 22, 5, 30},  // en3-tiny.trie-a22.bin
      {979, 945, 4, 6, 15},   // en3-tiny.trie-a4.bin
      {10, 0, 22, 0, 1},      // nothing longer at all
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> file(16 + 8 * (c.table_length + 2), 0);
    file[1] = c.configured;
    ArrayPointers pointers;
    const uint64_t size = pointers.Load(file.data(), file.size(), 0, c.entries, c.next_count, "test");
    EXPECT_EQ(c.low_bits, pointers.LowBits()) << c.entries << "/" << c.next_count << "/" << int(c.configured);
    EXPECT_EQ(c.table_length, pointers.Count());
    EXPECT_EQ(8 * (1 + c.table_length) + 7, size);
  }
  std::vector<uint8_t> bad(32, 0);
  bad[0] = 1;
  ArrayPointers pointers;
  EXPECT_THROW(pointers.Load(bad.data(), bad.size(), 0, 10, 10, "test"), lm::FormatLoadException);
  EXPECT_THROW(pointers.Load(bad.data(), 1, 0, 10, 10, "test"), lm::FormatLoadException);
}

}  // namespace
