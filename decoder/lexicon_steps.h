// LexiconSteps: the transitions of a lexicon automaton laid out so that a
// prefix-tree node steps by a label with a table lookup instead of
// positioning a matcher. For automata whose labels fit in 64 bits (alphabets
// of up to 63 labels) each state is a bit set of its labels plus the offset of
// its targets, and a step is one popcount; larger alphabets keep each state's
// labels sorted and search them. Memory stays proportional to the automaton's
// arcs whatever the alphabet.
//
// A step gives exactly what the tree's sorted matcher gives: the next state of
// the arc labelled label id + 1, the state itself for label id -1 (the
// matcher's implicit epsilon loop), nothing otherwise.
//
// Ownership: built once per automaton by its Scorer and shared (read-only)
// with every tree the automaton is attached to.
// Threads: immutable after construction; any number of threads may read it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <fst/vector-fst.h>

// Bits set in x. __builtin_popcountll becomes a library call unless the
// build may assume the popcnt instruction, which the baseline x86-64 may not
// have; the branch-free form below is a handful of inlined instructions.
inline int count_bits(uint64_t x) {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
  return __builtin_popcountll(x);
#else
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
#endif
}

class LexiconSteps {
 public:
  // Null when the automaton is not deterministic, epsilon-free and sorted by
  // input label; the tree then keeps using its matcher.
  static std::shared_ptr<const LexiconSteps> build(const fst::StdVectorFst &lexicon);

  // The state after new_char from state, or fst::kNoStateId when refused.
  // state is a state of the automaton.
  int next(int state, int new_char) const {
    if (new_char == -1) return state;
    if (new_char < -1 || new_char >= max_label_) return fst::kNoStateId;
    const unsigned label = static_cast<unsigned>(new_char) + 1;
    if (!masks_.empty()) {
      const uint64_t mask = masks_[state];
      if ((mask >> label & 1) == 0) return fst::kNoStateId;
      return targets_[offsets_[state] + count_bits(mask & ((uint64_t{1} << label) - 1))];
    }
    const int *begin = labels_.data() + offsets_[state];
    const int *end = labels_.data() + offsets_[state + 1];
    const int *it = std::lower_bound(begin, end, static_cast<int>(label));
    if (it == end || *it != static_cast<int>(label)) return fst::kNoStateId;
    return targets_[it - labels_.data()];
  }

  bool is_final(int state) const { return final_[state] != 0; }
  int start() const { return start_; }
  size_t num_states() const { return offsets_.size() - 1; }

 private:
  LexiconSteps() = default;

  int max_label_ = 0;               // label ids at or above it are never accepted
  int start_ = fst::kNoStateId;
  std::vector<uint8_t> final_;      // per state
  std::vector<uint32_t> offsets_;   // per state, into targets_ (and labels_); one past the end last
  std::vector<uint64_t> masks_;     // per state, when every label is below 64
  std::vector<int> labels_;         // otherwise: each state's automaton labels, sorted
  std::vector<int> targets_;
};
