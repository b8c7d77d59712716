#include "lexicon_steps.h"

#include <algorithm>

std::shared_ptr<const LexiconSteps> LexiconSteps::build(const fst::StdVectorFst &lexicon) {
  std::shared_ptr<LexiconSteps> steps(new LexiconSteps);
  const int num_states = lexicon.NumStates();
  int max_fst_label = 0;
  steps->offsets_.reserve(num_states + 1);
  steps->start_ = lexicon.Start();
  steps->final_.resize(num_states);
  for (int s = 0; s < num_states; ++s) {
    steps->final_[s] = lexicon.Final(s) != fst::TropicalWeight::Zero();
    steps->offsets_.push_back(static_cast<uint32_t>(steps->targets_.size()));
    int previous = 0;
    for (fst::ArcIterator<fst::StdVectorFst> arc(lexicon, s); !arc.Done(); arc.Next()) {
      const fst::StdArc &a = arc.Value();
      // Epsilon, unsorted or repeated labels: the matcher's answer would
      // depend on more than the label set, so leave those to it.
      if (a.ilabel <= previous) return nullptr;
      previous = a.ilabel;
      steps->labels_.push_back(a.ilabel);
      steps->targets_.push_back(a.nextstate);
    }
    max_fst_label = std::max(max_fst_label, previous);
  }
  steps->offsets_.push_back(static_cast<uint32_t>(steps->targets_.size()));
  steps->max_label_ = max_fst_label;  // the largest automaton label is label id max - 1
  if (max_fst_label < 64) {
    steps->masks_.assign(num_states, 0);
    for (int s = 0; s < num_states; ++s) {
      for (uint32_t i = steps->offsets_[s]; i < steps->offsets_[s + 1]; ++i) {
        steps->masks_[s] |= uint64_t{1} << steps->labels_[i];
      }
    }
    steps->labels_.clear();
    steps->labels_.shrink_to_fit();
  }
  return steps;
}
