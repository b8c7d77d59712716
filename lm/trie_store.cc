/*
 * Locates the sections of a trie file in order: sorted word hashes, optional quantization tables,
 * unigram records, then one packed array per order from 2 up. TrieStore::Load chains each
 * section's Load, which returns the next offset, then checks the total against the file size. Only
 * after that does it run the Validate walks, which read whole sections.
 */
#include "lm/trie_store.h"

#include "lm/binary_errors.h"
#include "lm/bit_packing.h"

namespace lm {
namespace ngram {

uint64_t SortedWordHashes::Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset,
                                uint64_t unigrams, const std::string &file) {
  if (offset > file_size || file_size - offset < 8)
    ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                " but the headers say it should be at least " + std::to_string(offset + 8));
  uint64_t stored;
  std::memcpy(&stored, file_data + offset, sizeof(stored));
  // Index 0, the unknown word, has no hash, so a file with 5 unigrams stores 4 hashes.
  if (stored != unigrams - 1)
    ThrowBinaryFormat(file, "Binary file stores " + std::to_string(stored) + " word hashes but its header counts " +
                                std::to_string(unigrams) + " unigrams");
  hashes_ = file_data + offset + 8;
  count_ = stored;
  offset_ = offset;
  // The reserved size is unigrams + 1 words of 8 bytes, so 5 unigrams take 48 bytes.
  return CheckedAdd(offset, CheckedMul(unigrams + 1, 8, file), file);
}

void SortedWordHashes::Validate(const std::string &file) const {
  // Lookups bisect, which needs a strictly ascending table.
  for (uint64_t i = 1; i < count_; ++i) {
    // Strict order also refuses duplicate hashes.
    if (At(i) <= At(i - 1))
      ThrowBinaryFormat(file, "Binary file is corrupt: word hash " + std::to_string(i) + " at byte " +
                                  std::to_string(offset_ + 8 + 8 * i) + " is out of order");
  }
}

uint64_t TrieStore::Load(const uint8_t *file_data, uint64_t file_size, const BinaryHeader &header,
                         const std::string &file) {
  // First place every section, reading only the few parameter bytes that
  // decide section sizes; nothing else is read before the whole search
  // section is known to lie inside the file.
  order_ = header.order;
  const auto &counts = header.counts;
  uint64_t offset = vocabulary_.Load(file_data, file_size, header.size, counts[0], file);
  const Quantization *quant = nullptr;
  if (header.IsQuantized()) {
    // At least 8 bytes must follow before the quantization parameters are read.
    if (offset > file_size || file_size - offset < 8)
      ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                  " but the headers say it should be at least " + std::to_string(offset + 8));
    quantization_.Load(file_data, file_size, offset, order_, file);
    offset = CheckedAdd(offset, quantization_.Size(), file);
    quant = &quantization_;
  }
  offset = unigrams_.Load(file_data, file_size, offset, counts[0], file);
  const unsigned word_bits = RequiredBits(counts[0]);
  for (unsigned n = 2; n <= order_; ++n) {
    const bool longest = n == order_;
    // counts[n - 1] is the number of order-n entries; the highest order points nowhere, so its
    // next_count is 0.
    const uint64_t next_count = longest ? 0 : counts[n];
    // A compressed middle order reads its block's first two bytes during Load, so they must
    // already lie in the file.
    if (!longest && header.IsArrayCompressed() && (offset > file_size || file_size - offset < 2))
      ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                  " but the headers say it should be at least " + std::to_string(offset + 2));
    offset = arrays_[n - 2].Load(file_data, file_size, offset, n, longest, counts[n - 1], next_count, word_bits,
                                 quant, header.IsArrayCompressed(), file);
  }
  // Every section is now placed; only after this check may the Validate calls read whole sections.
  if (file_size < offset)
    ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                " but the headers say it should be at least " + std::to_string(offset));

  vocabulary_.Validate(file);
  unigrams_.Validate(counts[1], file);
  // Only middle orders have child pointers to check.
  for (unsigned n = 2; n < order_; ++n) arrays_[n - 2].ValidatePointers(counts[n], file);
  return offset;
}

}  // namespace ngram
}  // namespace lm
