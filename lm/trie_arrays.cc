/*
 * Places and checks the packed n-gram arrays of a trie file. Each Load reads only the few bytes
 * that fix a section's size and returns the offset past that section. The Validate calls walk the
 * stored pointers later, once the caller knows the file holds every section, and throw if a
 * pointer sequence decreases, overshoots or does not end at the next order's count.
 */
#include "lm/trie_arrays.h"

#include "lm/binary_errors.h"

namespace lm {
namespace ngram {
namespace {

// Throws unless bytes [offset, offset + size) lie in the file; testing offset first keeps
// file_size - offset from wrapping.
void NeedBytes(uint64_t file_size, uint64_t offset, uint64_t size, const std::string &file) {
  if (offset > file_size || file_size - offset < size)
    ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                " but the headers say it should be at least " +
                                std::to_string(CheckedAdd(offset, size, file)));
}

}  // namespace

uint64_t ArrayPointers::Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t entries,
                             uint64_t next_count, const std::string &file) {
  NeedBytes(file_size, offset, 2, file);
  if (file_data[offset] != 0)
    ThrowBinaryFormat(file, "Pointer block at byte " + std::to_string(offset) + " has version " +
                                std::to_string(file_data[offset]) + " but this library reads version 0");
  // Byte 0 is the block's version; byte 1 is the most high bits the writer allowed to move from
  // the entries into the offsets table.
  const unsigned configured = file_data[offset + 1];
  const unsigned required = RequiredBits(next_count);
  // The split between stored low bits and the offsets table that the writer
  // chose: the smallest total size, ties to fewer table bits.
  unsigned best_chop = 0;
  int64_t best_cost = 0;
  const unsigned max_chop = required < configured ? required : configured;
  // Cost in bits of moving chop high bits into the table: each table word adds 64, and each of the
  // entries + 1 pointers saves chop. With entries 99, next_count 1000, required 10 and configured
  // 3, chop 0 costs 0, chop 1 costs 64 - 100 = -36, chop 2 costs 192 - 200 = -8 and chop 3 costs
  // 448 - 300 = 148. Chop 1 wins, so low_bits_ is 9 and count_ is 2.
  for (unsigned chop = 0; chop <= max_chop; ++chop) {
    int64_t cost = static_cast<int64_t>(next_count >> (required - chop)) * 64 -
                   static_cast<int64_t>(entries + 1) * static_cast<int64_t>(chop);
    if (chop == 0 || cost < best_cost) {
      best_cost = cost;
      best_chop = chop;
    }
  }
  low_bits_ = required - best_chop;
  count_ = (next_count >> low_bits_) + 1;
  // The table starts one 8-byte word after offset rounded up to a multiple of 8, so offset 13
  // gives 24. The returned size always covers that word, up to 7 padding bytes and the offsets, so
  // the next section's start does not depend on alignment.
  const uint64_t table = (offset + 7) / 8 * 8 + 8;
  offsets_ = file_data + table;
  block_offset_ = offset;
  return 8 * (1 + count_) + 7;
}

void ArrayPointers::Validate(uint64_t entries, const std::string &file) const {
  const uint64_t offset = block_offset_;
  // High bisects assuming offsets[0] is 0 and the offsets never decrease; positions run
  // 0..entries, so no offset may exceed entries + 1.
  if (Offset(0) != 0)
    ThrowBinaryFormat(file, "Pointer block at byte " + std::to_string(offset) + " does not start at entry 0");
  for (uint64_t k = 1; k < count_; ++k) {
    if (Offset(k) < Offset(k - 1) || Offset(k) > entries + 1)
      ThrowBinaryFormat(file, "Pointer block at byte " + std::to_string(offset) + " is corrupt at element " +
                                  std::to_string(k));
  }
}

uint64_t TrieOrderArray::Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, unsigned n,
                              bool longest, uint64_t entries, uint64_t next_count, unsigned word_bits,
                              const Quantization *quant, bool array_compressed, const std::string &file) {
  entries_ = entries;
  // The highest order has no children, so it has no pointer field and no pointer block.
  array_compressed_ = array_compressed && !longest;
  if (array_compressed_) offset += pointers_.Load(file_data, file_size, offset, entries, next_count, file);

  PackedLayout layout;
  layout.word_bits = word_bits;
  // Quantized middle entries put backoff before prob, while unquantized ones put a 31-bit prob
  // before a 32-bit backoff. The quantization tables are indexed by n - 2.
  if (quant) {
    quant_prob_ = &quant->Prob(n - 2);
    layout.prob_bits = quant->ProbBits();
    if (longest) {
      layout.prob_shift = word_bits;
    } else {
      quant_backoff_ = &quant->Backoff(n - 2);
      layout.backoff_bits = quant->BackoffBits();
      layout.backoff_shift = word_bits;
      layout.prob_shift = word_bits + layout.backoff_bits;
    }
  } else {
    layout.prob_shift = word_bits;
    layout.prob_bits = 31;
    if (!longest) {
      layout.backoff_shift = word_bits + 31;
      layout.backoff_bits = 32;
    }
  }
  layout.pointer_shift = word_bits + layout.prob_bits + layout.backoff_bits;
  if (!longest) layout.pointer_bits = array_compressed_ ? pointers_.LowBits() : RequiredBits(next_count);
  layout.total_bits = layout.pointer_shift + layout.pointer_bits;
  if (layout.pointer_bits > kMaxPackedFieldBits || layout.word_bits > 32)
    ThrowBinaryFormat(file, "Binary file has " + std::to_string(n) + "-gram fields too wide to read");
  layout_ = layout;

  // One entry more than entries is stored: its pointer ends the last entry's child range, which
  // Children reads at position + 1.
  const uint64_t bits = CheckedMul(entries + 1, layout.total_bits, file);
  const uint64_t size = (bits + 7) / 8 + 8;
  base_ = file_data + offset;
  return CheckedAdd(offset, size, file);
}

void TrieOrderArray::ValidatePointers(uint64_t next_count, const std::string &file) const {
  if (array_compressed_) pointers_.Validate(entries_, file);
  uint64_t previous = 0;
  uint64_t high = 0;  // high part for entry i, advanced as i grows
  // Rebuilds each pointer as Children does, advancing the high part instead of bisecting, so the
  // check is one pass.
  for (uint64_t i = 0; i <= entries_; ++i) {
    uint64_t pointer = LowPointer(i);
    if (array_compressed_) {
      while (high + 1 < pointers_.Count() && pointers_.Offset(high + 1) <= i) ++high;
      pointer |= high << pointers_.LowBits();
    }
    if (pointer < previous || pointer > next_count)
      ThrowBinaryFormat(file, "Binary file is corrupt: n-gram entry " + std::to_string(i) +
                                  " points to position " + std::to_string(pointer) + " of " +
                                  std::to_string(next_count));
    previous = pointer;
  }
  if (previous != next_count)
    ThrowBinaryFormat(file, "Binary file is corrupt: the n-gram pointers end at " + std::to_string(previous) +
                                " but the next order has " + std::to_string(next_count) + " entries");
}

uint64_t TrieUnigrams::Load(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t words,
                            const std::string &file) {
  (void)file_size;
  base_ = file_data + offset;
  words_ = words;
  // Records are 16 bytes: prob at 0, backoff at 4 and first bigram at 8. file_size is unused
  // because TrieStore::Load checks the total afterwards.
  return CheckedAdd(offset, CheckedMul(words + 2, 16, file), file);
}

void TrieUnigrams::Validate(uint64_t bigrams, const std::string &file) const {
  uint64_t previous = 0;
  for (uint64_t w = 0; w <= words_; ++w) {
    uint64_t next = Field<uint64_t>(w, 8);
    if (next < previous || next > bigrams)
      ThrowBinaryFormat(file, "Binary file is corrupt: unigram " + std::to_string(w) + " points to bigram " +
                                  std::to_string(next) + " of " + std::to_string(bigrams));
    previous = next;
  }
  if (previous != bigrams)
    ThrowBinaryFormat(file, "Binary file is corrupt: the unigram pointers end at " + std::to_string(previous) +
                                " but there are " + std::to_string(bigrams) + " bigrams");
}

}  // namespace ngram
}  // namespace lm
