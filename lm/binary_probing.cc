/*
 * Lays the probing model's tables over the mapped file in a fixed order: a vocabulary header and
 * hash table, the unigram array, then one hash table per order from 2 up, the last holding
 * LongestEntry records. LocateProbing first computes every offset from the header and checks that
 * the file is long enough. Next it checks the vocabulary version, the word count and every table's
 * contents, and only then builds the views. RequireEmptyBucket guards each table. The template is
 * instantiated at the end for the two table types.
 */
#include "lm/binary_probing.h"

#include <cstring>

#include "lm/binary_errors.h"

namespace lm {
namespace ngram {
namespace {

// Returns at the first bucket whose key is 0, which the error text calls empty; a table with no
// such bucket throws.
template <class Entry>
void RequireEmptyBucket(const ProbingTable<Entry> &table, const char *what, const std::string &file) {
  for (uint64_t i = 0; i < table.Buckets(); ++i) {
    if (table.Begin()[i].key == 0) return;
  }
  ThrowBinaryFormat(file, std::string("Binary file is corrupt: the ") + what + " hash table has no empty bucket");
}

}  // namespace

template <class Tables>
BasicProbingLayout<Tables> LocateProbing(const uint8_t *file_data, uint64_t file_size, const BinaryHeader &header,
                                         const std::string &file) {
  typedef typename Tables::Unigram Unigram;
  typedef typename Tables::Middle Middle;
  const auto &counts = header.counts;
  const unsigned order = header.order;
  const float multiplier = header.probing_multiplier;
  // Reports the byte count the header implies against the actual file size.
  auto too_short = [&](uint64_t needed) {
    ThrowBinaryFormat(file, "Binary file has size " + std::to_string(file_size) +
                                " but the headers say it should be at least " + std::to_string(needed));
  };

  // Compute the whole layout from the header before touching any section.
  const uint64_t vocab_offset = header.size;
  const uint64_t vocab_buckets = ProbingBuckets(counts[0], multiplier);
  // The vocabulary section is an 8-byte header (version, word count) followed by 12-byte buckets;
  // with header.size 64 and 1500 buckets the unigrams start at 64 + 8 + 18000 = 18072.
  const uint64_t unigram_offset = CheckedAdd(vocab_offset + 8, CheckedMul(vocab_buckets, 12, file), file);
  // There is one unigram record more than counts[0].
  const uint64_t unigram_records = counts[0] + 1;
  uint64_t offset = CheckedAdd(unigram_offset, CheckedMul(unigram_records, sizeof(Unigram), file), file);
  uint64_t order_offset[kMaxOrder + 1] = {};
  uint64_t order_buckets[kMaxOrder + 1] = {};
  for (unsigned n = 2; n <= order; ++n) {
    order_offset[n] = offset;
    order_buckets[n] = ProbingBuckets(counts[n - 1], multiplier);
    // Orders below the top use the tables type's Middle record; the top order uses LongestEntry.
    const uint64_t entry_size = n == order ? sizeof(LongestEntry) : sizeof(Middle);
    offset = CheckedAdd(offset, CheckedMul(order_buckets[n], entry_size, file), file);
  }
  // Checked before any section is read, so every section read below lies inside the first offset
  // bytes of the file.
  if (file_size < offset) too_short(offset);
  // Bounds the count to 32 bits before it is narrowed to WordIndex for unigram_count.
  if (unigram_records > 0xFFFFFFFFull)
    ThrowBinaryFormat(file, "Binary file claims more words than a word index can number");

  BasicProbingLayout<Tables> layout;
  // Everything past the last table is left for the vocabulary strings.
  layout.strings_offset = offset;
  const uint8_t *vocab = file_data + vocab_offset;
  uint32_t vocab_version, vocab_size;
  // memcpy reads the two 32-bit fields without relying on the mapped address being aligned.
  std::memcpy(&vocab_version, vocab, 4);
  std::memcpy(&vocab_size, vocab + 4, 4);
  if (vocab_version != 0)
    ThrowBinaryFormat(file, "Binary file has probing vocabulary version " + std::to_string(vocab_version) +
                                " but this library reads version 0");
  // With "<unk>" among the unigrams the count includes it; without, index 0
  // is extra.
  if (vocab_size != counts[0] && vocab_size != counts[0] + 1)
    ThrowBinaryFormat(file, "Binary file has " + std::to_string(vocab_size) + " words in its vocabulary but " +
                                std::to_string(counts[0]) + " unigrams");
  // Example: 1000 unigrams allow a vocab_size of 1000 or 1001.
  layout.vocabulary_size = vocab_size;

  // The sections are read in place; nothing writes through these pointers.
  uint8_t *base = const_cast<uint8_t *>(file_data);
  ProbingTable<VocabEntry> vocab_table(reinterpret_cast<VocabEntry *>(base + vocab_offset + 8), vocab_buckets);
  RequireEmptyBucket(vocab_table, "vocabulary", file);
  for (uint64_t i = 0; i < vocab_buckets; ++i) {
    const VocabEntry &entry = vocab_table.Begin()[i];
    // vocab_size is at most counts[0] + 1, the number of unigram records, so an index that passes
    // this check stays inside the unigram array.
    if (entry.key != 0 && entry.value >= vocab_size)
      ThrowBinaryFormat(file, "Binary file is corrupt: vocabulary entry " + std::to_string(i) + " names word " +
                                  std::to_string(entry.value) + " of " + std::to_string(vocab_size));
  }
  layout.vocabulary = ProbingVocabulary(vocab_table, vocab_size);
  layout.vocabulary.FinishSpecial();

  Tables &tables = layout.tables;
  tables.order = order;
  tables.unigrams = reinterpret_cast<Unigram *>(base + unigram_offset);
  tables.unigram_count = static_cast<WordIndex>(unigram_records);
  // Only orders 2 to order - 1 get middle tables, stored at index n - 2.
  for (unsigned n = 2; n < order; ++n) {
    tables.middle[n - 2] =
        ProbingTable<Middle>(reinterpret_cast<Middle *>(base + order_offset[n]), order_buckets[n]);
    RequireEmptyBucket(tables.middle[n - 2], ("order-" + std::to_string(n)).c_str(), file);
  }
  tables.longest =
      ProbingTable<LongestEntry>(reinterpret_cast<LongestEntry *>(base + order_offset[order]), order_buckets[order]);
  RequireEmptyBucket(tables.longest, ("order-" + std::to_string(order)).c_str(), file);
  return layout;
}

// Explicit instantiations let the definition stay in this file; only these two table types link
// against it.
template ProbingLayout LocateProbing<ProbingTables>(const uint8_t *, uint64_t, const BinaryHeader &,
                                                    const std::string &);
template RestProbingLayout LocateProbing<RestProbingTables>(const uint8_t *, uint64_t, const BinaryHeader &,
                                                            const std::string &);

}  // namespace ngram
}  // namespace lm
