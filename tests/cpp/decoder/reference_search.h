// The straightforward search that the optimised one must match bit for bit:
// the hot-word term from HotWordsScorer::make_ngram and get_hotwords_score as
// strings, the language-model n-gram as the tail of the hot-word n-gram, and
// the lexicon stepped through the tree's sorted matcher alone. Inputs are
// assumed valid (the differential tests make them).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctc_beam_search_decoder.h"
#include "hotwords.h"
#include "path_trie.h"
#include "scorer.h"

namespace reference {

using BeamResult = std::vector<std::pair<double, std::vector<int>>>;

// Strict ordering for pruning: prefixes with a number as score come before NaN ones, and
// prefix_compare decides between two numbers. For example, a score of -1.0 against NaN returns
// true, so the -1.0 prefix ranks first.
inline bool beam_order(const PathTrie *x, const PathTrie *y) {
  const bool x_nan = std::isnan(x->score), y_nan = std::isnan(y->score);
  if (!x_nan && !y_nan) return prefix_compare(x, y);
  if (x_nan != y_nan) return y_nan;
  // Both scores are NaN, so the smaller label ranks first and the order stays strict.
  return x->character < y->character;
}

// Only the copy and its matcher: without a step table the tree falls back to
// the matcher for every lexicon step.
inline void attach_lexicon(PathTrie &root, const Scorer *lm_scorer) {
  // With no scorer, a character-based scorer or no dictionary, nothing is attached and the tree
  // accepts every label.
  if (lm_scorer == nullptr || lm_scorer->is_character_based() || lm_scorer->dictionary == nullptr) {
    return;
  }
  const auto *source = static_cast<const fst::StdVectorFst *>(lm_scorer->dictionary);
  // The root owns a deep copy, so the tree's lexicon stays valid even if the scorer's automaton is
  // destroyed first. The matcher is built on the copy, not on the source.
  std::unique_ptr<fst::StdVectorFst> copy(source->Copy(true));
  fst::StdVectorFst *lexicon = copy.get();
  auto matcher = std::make_shared<PathTrie::Matcher>(*lexicon, fst::MATCH_INPUT);
  root.adopt_dictionary(std::move(copy));
  root.set_dictionary(lexicon);
  root.set_matcher(std::move(matcher));
}

class ScorerTerms {
 public:
  ScorerTerms(Scorer *lm, HotWordsScorer *hotwords, int space_label)
      : lm_(lm),
        hotwords_(hotwords != nullptr && !hotwords->hotwords_dict.empty() ? hotwords : nullptr),
        space_label_(space_label) {
    if (lm_ != nullptr && hotwords_ != nullptr) {
      // The LM n-gram can be cut from the hot-word n-gram only when both use the same mode and the
      // hot-word window covers the LM order. For example, a window of 3 with order 2 qualifies.
      lm_from_hotwords_ = hotwords_->is_character_based == lm_->is_character_based() &&
                          hotwords_->window_length >= 0 &&
                          static_cast<size_t>(hotwords_->window_length) >= lm_->get_max_order();
    }
  }

  bool active() const { return lm_ != nullptr || hotwords_ != nullptr; }

  float add(float base, PathTrie *p, PathTrie *n, int c) const {
    std::pair<int, std::vector<std::string>> hot_ngram;
    float value = base;
    if (hotwords_ != nullptr) {
      // Character-mode hot words score the new node n. Word-mode hot words score the prefix p
      // being extended.
      hot_ngram = hotwords_->make_ngram(hotwords_->is_character_based ? n : p);
      value = value + hotwords_->get_hotwords_score(hot_ngram.second, hot_ngram.first);
    }
    if (lm_ == nullptr) return value;
    const bool char_based = lm_->is_character_based();
    // A word model adds its term only at the space label. A character model adds one at every
    // label.
    if (!char_based && c != space_label_) return value;
    double log_cond_prob;
    if (lm_from_hotwords_) {
      const std::vector<std::string> &tokens = hot_ngram.second;
      const size_t order = lm_->get_max_order();
      // Keeps only the last order tokens. For example, tokens {<s>, cat, at} with order 2 give
      // {cat, at}.
      log_cond_prob = tokens.size() == order
                          ? lm_->get_log_cond_prob(tokens)
                          : lm_->get_log_cond_prob(
                                std::vector<std::string>(tokens.end() - order, tokens.end()));
    } else {
      log_cond_prob = lm_->get_log_cond_prob(lm_->make_ngram(char_based ? n : p));
    }
    // The term is alpha times the log probability plus beta, cast to float before it is added. For
    // example, alpha 0.5, -0.2 and beta 2.0 give 1.9.
    const float lm_term = static_cast<float>(lm_->alpha * log_cond_prob + lm_->beta);
    return value + lm_term;
  }

 private:
  Scorer *lm_;
  HotWordsScorer *hotwords_;
  int space_label_;
  bool lm_from_hotwords_ = false;
};

inline BeamResult decode(const std::vector<std::vector<double>> &candidate_log_probs,
                         const std::vector<std::vector<int>> &candidate_labels, PathTrie &root,
                         bool is_first_chunk, size_t beam_size, int blank_label, int space_label,
                         double mass_cutoff, Scorer *lm_scorer, HotWordsScorer *hotword_scorer) {
  if (is_first_chunk) {
    attach_lexicon(root, lm_scorer);
    // Only a root still at log zero is set to log one, so a root already carrying a beam keeps its
    // scores.
    if (root.log_prob_b_prev == num_min) {
      root.log_prob_b_prev = 0.0f;
      root.score = 0.0f;
    }
  }
  const ScorerTerms terms(lm_scorer, hotword_scorer, space_label);
  std::vector<PathTrie *> prefixes;
  root.iterate_to_vec_only(prefixes);
  const int num_frames = static_cast<int>(candidate_log_probs.size());
  bool previous_confident_blank = false;
  for (int t = 0; t < num_frames; ++t) {
    const std::vector<double> &log_probs = candidate_log_probs[t];
    const std::vector<int> &labels = candidate_labels[t];
    // A frame whose top candidate is the blank at or above the cutoff is decoded once. Later
    // consecutive frames like it are skipped whole.
    if (std::exp(log_probs[0]) >= mass_cutoff && labels[0] == blank_label) {
      if (previous_confident_blank) continue;
      previous_confident_blank = true;
    } else {
      previous_confident_blank = false;
    }
    const size_t num_visited = std::min(prefixes.size(), beam_size);
    double mass = 0.0;
    for (size_t j = 0; j < log_probs.size(); ++j) {
      const float lp = static_cast<float>(log_probs[j]);
      mass += std::exp(static_cast<double>(lp));
      // The candidate that pushes the mass past the cutoff is dropped, but the first candidate is
      // always used. For example, with a cutoff of 0.95 and probabilities 0.9 and 0.09, the mass
      // reaches 0.99, so the second candidate is dropped.
      if (j > 0 && mass > mass_cutoff) break;
      const int c = labels[j];
      for (size_t i = 0; i < num_visited; ++i) {
        PathTrie *p = prefixes[i];
        if (c == blank_label) {
          p->log_prob_b_cur = log_sum_exp(p->log_prob_b_cur, lp + p->score);
          continue;
        }
        const bool repeated = c == p->character;
        if (repeated) {
          // A repeated label collapses into p itself, reading only the part of p that ends in a
          // non-blank.
          p->log_prob_nb_cur = log_sum_exp(p->log_prob_nb_cur, lp + p->log_prob_nb_prev);
        }
        // Returns nullptr when the lexicon refuses the label, and that extension is skipped.
        PathTrie *n = p->get_path_trie(c, true);
        if (n == nullptr) continue;
        float log_p;
        if (repeated) {
          // After a repeat, a new character needs a path through a blank. If p has none, the
          // result stays at log zero.
          log_p = p->log_prob_b_prev > num_min ? p->log_prob_b_prev + lp : num_min;
        } else {
          log_p = lp + p->score;
        }
        if (terms.active()) log_p = terms.add(log_p, p, n, c);
        n->log_prob_nb_cur = log_sum_exp(n->log_prob_nb_cur, log_p);
      }
    }
    prefixes.clear();
    // Rolls each live node's current probabilities into the previous ones and recomputes its score
    // before ranking.
    root.iterate_to_vec(prefixes);
    if (prefixes.size() > beam_size) {
      // nth_element puts the best beam_size prefixes first. Removing the rest also deletes their
      // childless branches from the tree.
      std::nth_element(prefixes.begin(), prefixes.begin() + beam_size, prefixes.end(), beam_order);
      for (size_t i = beam_size; i < prefixes.size(); ++i) prefixes[i]->remove();
      prefixes.resize(beam_size);
    }
  }
  return get_beam_search_result(prefixes, beam_size);
}

}  // namespace reference
