// The lexicon automaton as the Scorer first built it: one chain of states per
// word, then epsilon removal, determinisation and minimisation. Kept as the
// oracle that build_lexicon must match state for state. It spells the words
// and lays the chains with its own loops (the rules of split_utf8_str,
// add_word_to_dictionary and add_word_to_fst), so that a change in the
// product's spelling (spell_word) shows against it instead of moving both
// sides.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/determinize.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

namespace lexicon_oracle {

// Every byte that is not a continuation byte begins a piece; continuation
// bytes at the start belong to the first piece; "" gives one empty piece.
inline std::vector<std::string> utf8_pieces(const std::string &word) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char byte : word) {
    const bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    if (!continuation && !piece.empty()) {
      pieces.push_back(piece);
      piece.clear();
    }
    piece += byte;
  }
  pieces.push_back(piece);
  return pieces;
}

// A single space is the space label; any other piece must be in char_map.
inline bool spell(const std::string &word, const std::unordered_map<std::string, int> &char_map,
                  bool add_space, int space_fst_label, std::vector<int> &labels) {
  labels.clear();
  for (const std::string &piece : utf8_pieces(word)) {
    if (piece == " ") {
      labels.push_back(space_fst_label);
      continue;
    }
    const auto it = char_map.find(piece);
    if (it == char_map.end()) return false;
    labels.push_back(it->second);
  }
  if (add_space) labels.push_back(space_fst_label);
  return true;
}

// A chain of new states from the start state, epsilons (label 0) included.
inline void add_chain(const std::vector<int> &labels, fst::StdVectorFst &chains) {
  if (chains.NumStates() == 0) chains.SetStart(chains.AddState());
  int from = chains.Start();
  for (int label : labels) {
    const int to = chains.AddState();
    chains.AddArc(from, fst::StdArc(label, label, fst::TropicalWeight::One(), to));
    from = to;
  }
  chains.SetFinal(from, fst::TropicalWeight::One());
}

}  // namespace lexicon_oracle

inline std::unique_ptr<fst::StdVectorFst> pipeline_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words) {
  fst::StdVectorFst chains;
  *spelled_words = 0;
  std::vector<int> labels;
  for (const std::string &word : vocabulary) {
    if (!lexicon_oracle::spell(word, char_map, add_space, space_fst_label, labels)) continue;
    lexicon_oracle::add_chain(labels, chains);
    ++*spelled_words;
  }
  fst::RmEpsilon(&chains, true, fst::TropicalWeight::Zero(), fst::kNoStateId, fst::kDelta);
  auto built = std::make_unique<fst::StdVectorFst>();
  fst::Determinize(chains, built.get(), fst::DeterminizeOptions<fst::StdArc>());
  fst::Minimize(built.get(), static_cast<fst::StdVectorFst *>(nullptr), fst::kDelta, false);
  return built;
}
