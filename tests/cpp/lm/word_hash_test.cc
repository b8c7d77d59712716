// Hashes and table sizes are part of the binary format: fixed values here.
#include "lm/word_hash.h"

#include <gtest/gtest.h>

#include "lm/probing_table.h"

namespace {

TEST(WordHash, MurmurHash64AKnownValues) {
  const struct {
    const char *word;
    uint64_t hash;
  } cases[] = {
      {"", 0ULL},
      {"<unk>", 16902545233577457963ULL},
      {"<s>", 33080154819493488ULL},
      {"</s>", 7773339941609106442ULL},
      {"the", 11834096065985225259ULL},
      {"abcdefgh", 12671724553504926360ULL},   // one full block, no tail
      {"abcdefghi", 14535887056033573570ULL},  // block plus tail
      {"\xe7\x9a\x84", 10132166004334945971ULL},
      {"\xf0\xa0\x80\x80", 3324909874463466942ULL},
  };
  for (const auto &c : cases) EXPECT_EQ(lm::HashWord(c.word), c.hash) << c.word;
}

TEST(WordHash, NgramKeyFoldsFromPredictedWordToOldest) {
  // micro.arpa: the=3 cat=4 sat=5.
  const lm::WordIndex bigram[] = {3, 4};
  const lm::WordIndex trigram[] = {3, 4, 5};
  EXPECT_EQ(lm::NgramKey(bigram, 2), 1383644692771697160ULL);
  EXPECT_EQ(lm::NgramKey(trigram, 3), 10934773228965364926ULL);
  EXPECT_EQ(lm::ExtendKeyLeft(lm::ExtendKeyLeft(5, 4), 3), lm::NgramKey(trigram, 3));
}

TEST(ProbingTable, BucketCountsUseFloatArithmetic) {
  EXPECT_EQ(lm::ngram::ProbingBuckets(979, 1.5f), 1468u);
  EXPECT_EQ(lm::ngram::ProbingBuckets(17, 1.5f), 25u);
  EXPECT_EQ(lm::ngram::ProbingBuckets(0, 1.5f), 1u);   // never without an empty bucket
  EXPECT_EQ(lm::ngram::ProbingBuckets(1, 1.5f), 2u);
  EXPECT_EQ(lm::ngram::ProbingBuckets(3, 1.0f), 4u);
  EXPECT_EQ(lm::ngram::ProbingBuckets(10, 2.0f), 20u);
}

TEST(ProbingTable, LinearProbingWrapsAndStopsAtEmpty) {
  lm::ngram::VocabEntry storage[4] = {};
  lm::ngram::ProbingTable<lm::ngram::VocabEntry> table(storage, 4);
  table.Insert({7, 1});   // home bucket 3
  table.Insert({11, 2});  // home 3, wraps to 0
  table.Insert({4, 3});   // home 0, moves to 1
  // Packed entries: copy the keys out before comparing.
  const uint64_t first = storage[0].key, second = storage[1].key;
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(second, 4u);
  ASSERT_NE(table.Find(4), nullptr);
  const uint32_t found4 = table.Find(4)->value, found11 = table.Find(11)->value;
  EXPECT_EQ(found4, 3u);
  EXPECT_EQ(found11, 2u);
  EXPECT_EQ(table.Find(15), nullptr);  // home 3, probes 3, 0, 1, stops at empty 2
}

}  // namespace
