// Probing-hash storage of an n-gram model: the unigram array plus one hash
// table per order >= 2, in the exact layout of the probing binary format
// (lm/probing_table.h):
//   unigrams        UnigramCount() records indexed by word; the prob's sign
//                   bit clear = some bigram ends in this word
//   middle[n-2]     for n = 2 .. order-1, tables keyed by NgramKey
//   longest         LongestEntry table of the highest order
//
// The record types are parameters: model type 0 uses ProbBackoff and
// MiddleEntry (ProbingSearch), model type 1 the same fields followed by a
// rest value, RestProbBackoff and RestMiddleEntry (RestProbingSearch). Only
// the stride differs; lookups and scoring are shared.
//
// A search only views memory: the ARPA builder allocates the tables, the
// binary reader points them into the mapped file; whoever builds the model
// keeps that memory alive as long as the model. Build one with the matching
// tables, e.g. for a type-0 binary file of order N:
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

template <class UnigramT, class MiddleT>
struct BasicProbingTables {
  typedef UnigramT Unigram;
  typedef MiddleT Middle;
  unsigned order = 0;
  Unigram *unigrams = nullptr;
  WordIndex unigram_count = 0;  // records in `unigrams`
  ProbingTable<Middle> middle[kMaxOrder - 2];
  ProbingTable<LongestEntry> longest;
};

template <class TablesT>
class BasicProbingSearch {
 public:
  typedef uint64_t Node;

  BasicProbingSearch() {}
  explicit BasicProbingSearch(const TablesT &tables) : t_(tables) {}

  unsigned Order() const { return t_.order; }
  WordIndex UnigramCount() const { return t_.unigram_count; }
  const TablesT &Tables() const { return t_; }

  void LookupUnigram(WordIndex word, Node &node, NgramValue &out) const {
    const typename TablesT::Unigram &u = t_.unigrams[word];
    node = word;
    out.prob = NegativeMagnitude(u.prob);
    out.backoff = u.backoff;
    out.independent_left = SignBitSet(u.prob);
  }

  bool LookupMiddle(unsigned order, WordIndex older, Node &node, NgramValue &out) const {
    node = ExtendKeyLeft(node, older);
    const typename TablesT::Middle *e = t_.middle[order - 2].Find(node);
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
  TablesT t_;
};

typedef BasicProbingTables<ProbBackoff, MiddleEntry> ProbingTables;
typedef BasicProbingSearch<ProbingTables> ProbingSearch;
typedef BasicProbingTables<RestProbBackoff, RestMiddleEntry> RestProbingTables;
typedef BasicProbingSearch<RestProbingTables> RestProbingSearch;

}  // namespace ngram
}  // namespace lm
