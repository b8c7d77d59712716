// The storage interface that BackoffModel (lm/backoff_model.h) scores over.
// Every storage strategy (probing hash tables, tries) provides a class with
// the members below; BackoffModel is a template over it, so nothing here is
// virtual and every lookup inlines into the scoring loop.
//
// A search walks an n-gram from the predicted word towards older context
// words, one word at a time:
//
//   struct SomeSearch {
//     // Small, copyable handle to the n-gram matched so far (probing: its
//     // running 64-bit key; a trie: e.g. the index range of its children).
//     typedef ... Node;
//
//     unsigned Order() const;           // 2 .. kMaxOrder
//     WordIndex UnigramCount() const;   // valid word indices are < this
//
//     // Unigram `word` (always present; index 0 is "<unk>").
//     void LookupUnigram(WordIndex word, Node &node, NgramValue &out) const;
//
//     // Extends the (order-1)-gram at `node` by the older word `older`,
//     // giving an n-gram of middle order `order` (2 .. Order()-1). False
//     // when the model lacks it; `node` and `out` are then unspecified.
//     bool LookupMiddle(unsigned order, WordIndex older, Node &node, NgramValue &out) const;
//
//     // Same for the highest order; only the probability exists there.
//     bool LookupLongest(WordIndex older, const Node &node, float &prob) const;
//   };
//
// Values a lookup reports (NgramValue):
//   prob             true log10 probability (probing stores a sign flag in it;
//                    the search removes it: -|stored|).
//   backoff          the backoff weight; -0.0 (sign bit set, zero) means the
//                    n-gram is the context of nothing longer, so it leaves the
//                    state. Any other value, +0.0 included, keeps it.
//   independent_left true when no n-gram one word longer ends with this one,
//                    so the walk may stop; reporting false is always safe.
//
// A search object is a view over memory owned elsewhere (the model keeps the
// owner alive); copying it is cheap and const lookups are thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "lm/word_index.h"

namespace lm {
namespace ngram {

struct NgramValue {
  float prob;
  float backoff;
  bool independent_left;
};

// -0.0 marks a backoff whose n-gram can be dropped from a state.
inline bool IsNoExtensionBackoff(float backoff) {
  uint32_t bits;
  std::memcpy(&bits, &backoff, 4);
  return bits == 0x80000000u;
}

inline float NegativeMagnitude(float stored) {
  uint32_t bits;
  std::memcpy(&bits, &stored, 4);
  bits |= 0x80000000u;
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

inline bool SignBitSet(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits & 0x80000000u;
}

}  // namespace ngram
}  // namespace lm
