// Probing-hash storage of an n-gram model (model type 0): the unigram array
// plus one hash table per order >= 2, in the exact layout of the probing
// binary format (lm/probing_table.h):
//   unigrams        UnigramCount() ProbBackoff records indexed by word; the
//                   prob's sign bit clear = some bigram ends in this word
//   middle[n-2]     for n = 2 .. order-1, MiddleEntry tables keyed by NgramKey
//   longest         LongestEntry table of the highest order
//
// ProbingSearch only views memory: the ARPA builder allocates the tables,
// the binary reader points them into the mapped file; whoever builds the
// model keeps that memory alive as long as the model. Build one with
// ProbingTables, e.g. for a binary file of order N:
//
//   ProbingTables t;
//   t.order = N;
//   t.unigrams = reinterpret_cast<ProbBackoff *>(section);  // counts[0]+1 records
//   t.unigram_count = counts[0] + 1;
//   t.middle[n - 2] = ProbingTable<MiddleEntry>(ptr, ProbingBuckets(counts[n-1], multiplier));
//   t.longest = ProbingTable<LongestEntry>(ptr, ProbingBuckets(counts[N-1], multiplier));
//   ProbingSearch search(t);
//
// Implements the search policy of lm/search_policy.h; const and thread-safe.
#pragma once

#include <cstdint>

#include "lm/probing_table.h"
#include "lm/search_policy.h"
#include "lm/state.h"
#include "lm/word_hash.h"

namespace lm {
namespace ngram {

struct ProbingTables {
  unsigned order = 0;
  ProbBackoff *unigrams = nullptr;
  WordIndex unigram_count = 0;  // records in `unigrams`
  ProbingTable<MiddleEntry> middle[kMaxOrder - 2];
  ProbingTable<LongestEntry> longest;
};

class ProbingSearch {
 public:
  typedef uint64_t Node;

  ProbingSearch() {}
  explicit ProbingSearch(const ProbingTables &tables) : t_(tables) {}

  unsigned Order() const { return t_.order; }
  WordIndex UnigramCount() const { return t_.unigram_count; }
  const ProbingTables &Tables() const { return t_; }

  void LookupUnigram(WordIndex word, Node &node, NgramValue &out) const {
    const ProbBackoff &u = t_.unigrams[word];
    node = word;
    out.prob = NegativeMagnitude(u.prob);
    out.backoff = u.backoff;
    out.independent_left = SignBitSet(u.prob);
  }

  bool LookupMiddle(unsigned order, WordIndex older, Node &node, NgramValue &out) const {
    node = ExtendKeyLeft(node, older);
    const MiddleEntry *e = t_.middle[order - 2].Find(node);
    if (!e) return false;
    out.prob = NegativeMagnitude(e->prob);
    out.backoff = e->backoff;
    out.independent_left = SignBitSet(e->prob);
    return true;
  }

  bool LookupLongest(WordIndex older, const Node &node, float &prob) const {
    const LongestEntry *e = t_.longest.Find(ExtendKeyLeft(node, older));
    if (!e) return false;
    prob = e->prob;
    return true;
  }

 private:
  ProbingTables t_;
};

}  // namespace ngram
}  // namespace lm
