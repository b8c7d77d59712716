// The lexicon automaton as the Scorer first built it: one chain of states per
// word, then epsilon removal, determinisation and minimisation. Kept as the
// oracle that build_lexicon must match state for state.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/determinize.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include "decoder_utils.h"

inline std::unique_ptr<fst::StdVectorFst> pipeline_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words) {
  fst::StdVectorFst chains;
  *spelled_words = 0;
  for (const std::string &word : vocabulary) {
    if (add_word_to_dictionary(word, char_map, add_space, space_fst_label, &chains)) {
      ++*spelled_words;
    }
  }
  fst::RmEpsilon(&chains, true, fst::TropicalWeight::Zero(), fst::kNoStateId, fst::kDelta);
  auto built = std::make_unique<fst::StdVectorFst>();
  fst::Determinize(chains, built.get(), fst::DeterminizeOptions<fst::StdArc>());
  fst::Minimize(built.get(), static_cast<fst::StdVectorFst *>(nullptr), fst::kDelta, false);
  return built;
}
