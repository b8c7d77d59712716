/*
 * Recognises and checks the fixed leading part of a binary model file. MatchBinaryMagic compares
 * the first 88 bytes with a sanity block built once on this machine. When they differ, it uses the
 * magic text to choose an explanatory error. ParseBinaryHeader then reads the parameters at fixed
 * byte offsets, followed by one count per order. It checks each of them against the file size and
 * against allowed ranges before any later code sizes memory from them.
 */
#include "lm/binary_header.h"

#include <cstring>

#include "lm/binary_errors.h"

namespace lm {
namespace ngram {
namespace {

const char kMagicPrefix[] = "mmap lm http://kheafield.com/code format version";
const char kMagicIncomplete[] = "mmap lm http://kheafield.com/code incomplete\n";
const char kMagicText[] = "mmap lm http://kheafield.com/code format version 5\n";
constexpr unsigned kFormatVersion = 5;

// The sanity block as written on a little-endian machine: magic padded to 56
// bytes, floats 0, 1, -0.5, u32 1 and 0xFFFFFFFF, 4 bytes padding, u64 1.
struct SanityBlock {
  uint8_t bytes[kBinarySanitySize];
  // The block is built with this machine's own float and integer layout, so a file written with
  // another byte order or float format fails the byte comparison.
  SanityBlock() {
    std::memset(bytes, 0, sizeof(bytes));
    // The magic is copied without its terminating NUL. The bytes after it, up to offset 56, stay
    // zero from the memset.
    std::memcpy(bytes, kMagicText, sizeof(kMagicText) - 1);
    const float zero = 0.0f, one = 1.0f, minus_half = -0.5f;
    const uint32_t one_u = 1, all_ones = 0xFFFFFFFFu;
    const uint64_t one_u64 = 1;
    std::memcpy(bytes + 56, &zero, 4);
    std::memcpy(bytes + 60, &one, 4);
    std::memcpy(bytes + 64, &minus_half, 4);
    std::memcpy(bytes + 68, &one_u, 4);
    std::memcpy(bytes + 72, &all_ones, 4);
    // Bytes 76 to 79 stay zero as padding, which puts the u64 at an offset that is a multiple of
    // 8.
    std::memcpy(bytes + 80, &one_u64, 8);
  }
};

bool StartsWith(const uint8_t *data, std::size_t size, const char *text) {
  std::size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

// memcpy reads fields at any alignment, and the values come out in host byte order.
template <class T> T Load(const uint8_t *at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

}  // namespace

bool MatchBinaryMagic(const uint8_t *prefix, std::size_t prefix_size, uint64_t file_size,
                      const std::string &file) {
  // Built on the first call and reused by every later call.
  static const SanityBlock kSanity;
  // The accepting path needs an exact byte match and a file strictly longer than the block, so at
  // least one byte follows it.
  if (file_size > kBinarySanitySize && prefix_size >= kBinarySanitySize &&
      std::memcmp(prefix, kSanity.bytes, kBinarySanitySize) == 0)
    return true;
  // A file no longer than the sanity block is left to the text reader, which
  // recognises a stray magic line itself.
  if (file_size <= kBinarySanitySize) return false;
  // A build that did not finish leaves its own magic line, which is reported as an error instead
  // of being passed to the text reader.
  if (StartsWith(prefix, prefix_size, kMagicIncomplete))
    ThrowBinaryFormat(file, "This binary file did not finish building");
  if (!StartsWith(prefix, prefix_size, kMagicPrefix)) return false;

  // Skips spaces after the prefix, then collects up to 20 digits. For example, a file that says
  // version 4 yields "4" and gets the version-mismatch message.
  std::size_t at = std::strlen(kMagicPrefix);
  while (at < prefix_size && prefix[at] == ' ') ++at;
  std::string version;
  while (at < prefix_size && version.size() < 20 && prefix[at] >= '0' && prefix[at] <= '9')
    version += static_cast<char>(prefix[at++]);
  // Needs digits equal to the expected number followed directly by a newline, so "05" or "5x" both
  // fail.
  bool version_matches = !version.empty() && version == std::to_string(kFormatVersion) &&
                         at < prefix_size && prefix[at] == '\n';
  if (!version_matches) {
    ThrowBinaryFormat(file, "Binary file has version " + (version.empty() ? std::string("?") : version) +
                                " but this implementation expects version 5 so you'll have to use the "
                                "ARPA to rebuild your binary");
  }
  // This point is reached only when the magic names exactly the expected version but the test
  // values differ, which points to a different machine layout. This path therefore never returns
  // true.
  ThrowBinaryFormat(file,
                    "File looks like it should be loaded with mmap, but the test values don't match.  "
                    "Try rebuilding the binary format LM using the same code revision, compiler, and "
                    "architecture");
}

BinaryHeader ParseBinaryHeader(const uint8_t *data, uint64_t file_size, const std::string &file) {
  // The counts start at byte 108, after the 88-byte block and the parameter fields read below at
  // offsets 88 to 107.
  constexpr uint64_t kCountsOffset = 108;
  auto need = [&](uint64_t size) {
    if (file_size < size)
      ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                  " but the headers say it should be at least " + std::to_string(size));
  };
  // need throws unless the file holds at least that many bytes, so every fixed-offset read below
  // stays inside the data.
  need(kCountsOffset);

  BinaryHeader header;
  header.order = data[88];
  // Order 1 is refused, as is any order above the maximum.
  if (header.order < 2 || header.order > kBinaryMaxOrder)
    ThrowBinaryFormat(file, "Binary file has order " + std::to_string(header.order) +
                                " but this library supports orders 2 to " +
                                std::to_string(kBinaryMaxOrder));
  header.probing_multiplier = Load<float>(data + 92);
  header.model_type = Load<int32_t>(data + 96);
  uint8_t has_vocabulary = data[100];
  uint32_t search_version = Load<uint32_t>(data + 104);

  // Written as !(x >= 1) so that NaN, which fails every comparison, is refused as well.
  if (!(header.probing_multiplier >= 1.0f) || header.probing_multiplier > 1e6f)
    ThrowBinaryFormat(file, "Binary file has probing multiplier " +
                                std::to_string(header.probing_multiplier) +
                                " but it must be at least 1.0");
  switch (header.model_type) {
    case kBinaryProbing:
    case kBinaryRestProbing:
    case kBinaryTrie:
    case kBinaryQuantTrie:
    case kBinaryArrayTrie:
    case kBinaryQuantArrayTrie:
      break;
    default:
      ThrowBinaryFormat(file, "Confused by model type " + std::to_string(header.model_type));
  }
  // The trie types (2 and above) must carry search version 1, and the two probing types must carry
  // version 0.
  uint32_t expected_search = header.IsTrie() ? 1 : 0;
  if (search_version != expected_search)
    ThrowBinaryFormat(file, std::string("The binary file has ") + (header.IsTrie() ? "trie" : "probing") +
                                " version " + std::to_string(search_version) +
                                " but this code expects " + (header.IsTrie() ? "trie" : "probing") +
                                " version " + std::to_string(expected_search));
  if (has_vocabulary > 1)
    ThrowBinaryFormat(file, "Binary file has vocabulary flag " + std::to_string(has_vocabulary) +
                                " at byte 100 but it must be 0 or 1");
  header.has_vocabulary = has_vocabulary == 1;

  // The header size is rounded up to a multiple of 8. Example: order 3 gives (108 + 24 + 7) / 8 =
  // 17, and 17 * 8 = 136.
  header.size = (kCountsOffset + 8 * header.order + 7) / 8 * 8;
  need(header.size);
  // Far above any model that fits in memory; keeps every later size product
  // comfortably inside 64 bits.
  constexpr uint64_t kMaxCount = uint64_t(1) << 40;
  header.counts.resize(header.order);
  for (unsigned n = 0; n < header.order; ++n) {
    uint64_t count = Load<uint64_t>(data + kCountsOffset + 8 * n);
    if (count > kMaxCount)
      ThrowBinaryFormat(file, "Binary file claims " + std::to_string(count) + " " + std::to_string(n + 1) +
                                  "-grams, which cannot be right");
    header.counts[n] = count;
  }
  // A file with zero unigrams is refused, while higher orders may have zero counts.
  if (header.counts[0] == 0)
    ThrowBinaryFormat(file, "Binary file claims no unigrams");
  return header;
}

}  // namespace ngram
}  // namespace lm
