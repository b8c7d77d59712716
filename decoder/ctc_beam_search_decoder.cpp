#include "ctc_beam_search_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "ThreadPool.h"
#include "decoder_utils.h"
#include "hotword_index.h"
#include "hotwords.h"
#include "lexicon_steps.h"
#include "scorer.h"
#include "tokens.h"

namespace {

using BeamResult = std::vector<std::pair<double, std::vector<int>>>;

[[noreturn]] void refuse(const std::string &what) { throw std::invalid_argument(what); }

// Labels a scorer turns into text must be inside its alphabet; checked up
// front so that a refused chunk changes nothing. Without a scorer that reads
// texts, candidate label ids stay below INT_MAX (a lexicon label is id + 1)
// and the labels already in the tree are not limited.
struct LabelLimit {
  size_t candidates = static_cast<size_t>(INT_MAX);
  bool scorers_read_texts = false;
};

LabelLimit scorer_alphabet_limit(const Scorer *lm_scorer, const HotWordsScorer *hotword_scorer) {
  LabelLimit limit;
  if (lm_scorer != nullptr) {
    limit.candidates = std::min(limit.candidates, lm_scorer->get_alphabet_size());
    limit.scorers_read_texts = true;
  }
  if (hotword_scorer != nullptr && !hotword_scorer->hotwords_dict.empty()) {
    limit.candidates = std::min(limit.candidates, hotword_scorer->char_list.size());
    limit.scorers_read_texts = true;
  }
  return limit;
}

// Everything the search would otherwise read out of bounds or loop forever on.
// Reads the root's records and changes nothing: the decode itself records the
// labels that enter the tree (a chunk may hold no frames, and its candidates
// need not become nodes).
void check_chunk(const std::vector<std::vector<double>> &log_probs,
                 const std::vector<std::vector<int>> &labels, const PathTrie &root,
                 size_t beam_size, const LabelLimit &limit, const std::string &where) {
  const size_t label_limit = limit.candidates;
  if (beam_size == 0) refuse("beam_size must be at least 1");
  if (root.parent != nullptr) refuse(where + "root has a parent: pass the root of a stream's tree");
  // The scorers also turn labels of earlier chunks, already in the tree, into text.
  if (root.held_negative_label()) {
    refuse(where + "the tree under root already holds a negative label id (label ids are 0 or more)");
  }
  if (limit.scorers_read_texts && root.largest_label() >= 0 &&
      static_cast<size_t>(root.largest_label()) >= label_limit) {
    refuse(where + "the tree under root already holds the label id " +
           std::to_string(root.largest_label()) + ", outside the scorer's alphabet of " +
           std::to_string(label_limit) + " labels");
  }
  if (log_probs.size() > static_cast<size_t>(INT_MAX)) refuse(where + "too many frames in one chunk");
  if (labels.size() < log_probs.size()) {
    refuse(where + "candidate_labels has " + std::to_string(labels.size()) +
           " rows but candidate_log_probs has " + std::to_string(log_probs.size()));
  }
  for (size_t t = 0; t < log_probs.size(); ++t) {
    if (log_probs[t].empty()) refuse(where + "frame " + std::to_string(t) + " has no candidates");
    if (labels[t].size() < log_probs[t].size()) {
      refuse(where + "frame " + std::to_string(t) + " has " + std::to_string(log_probs[t].size()) +
             " log probabilities but only " + std::to_string(labels[t].size()) + " labels");
    }
    // -1 marks a root; a negative id would make a node that reads as one.
    for (size_t j = 0; j < log_probs[t].size(); ++j) {
      const int id = labels[t][j];
      if (id < 0 || static_cast<size_t>(id) >= label_limit) {
        refuse(where + "frame " + std::to_string(t) + " candidate " + std::to_string(j) +
               " has the label id " + std::to_string(id) +
               (id < 0 ? ", which is negative"
                       : ", outside the scorer's alphabet of " + std::to_string(label_limit) +
                             " labels"));
      }
    }
  }
}

// prefix_compare extended to a strict weak order when a score is NaN (NaN
// sorts last); sorting with a comparator that is not one is undefined.
bool beam_order(const PathTrie *x, const PathTrie *y) {
  const bool x_nan = std::isnan(x->score), y_nan = std::isnan(y->score);
  if (!x_nan && !y_nan) return prefix_compare(x, y);
  if (x_nan != y_nan) return y_nan;
  return x->character < y->character;
}

// The root's tree takes its own copy of a word-based scorer's lexicon; copies
// share the states with the scorer's automaton, so this is cheap.
void attach_lexicon(PathTrie &root, const Scorer *lm_scorer) {
  if (lm_scorer == nullptr || lm_scorer->is_character_based() || lm_scorer->dictionary == nullptr) {
    return;
  }
  const auto *source = static_cast<const fst::StdVectorFst *>(lm_scorer->dictionary);
  std::unique_ptr<fst::StdVectorFst> copy(source->Copy(true));
  fst::StdVectorFst *lexicon = copy.get();
  auto matcher = std::make_shared<PathTrie::Matcher>(*lexicon, fst::MATCH_INPUT);
  root.adopt_dictionary(std::move(copy));
  root.set_dictionary(lexicon);
  root.set_matcher(std::move(matcher));
  if (auto steps = lm_scorer->lexicon_steps()) {
    if (steps->num_states() == static_cast<size_t>(lexicon->NumStates())) {
      root.set_lexicon_steps(std::move(steps));
    }
  }
}

// The hot-word and language-model terms of extending prefix p by label c into n.
class ScorerTerms {
 public:
  ScorerTerms(Scorer *lm, HotWordsScorer *hotwords, int space_label)
      : lm_(lm),
        hotwords_(hotwords != nullptr && !hotwords->hotwords_dict.empty() ? hotwords : nullptr),
        space_label_(space_label) {
    if (hotwords_ != nullptr) hot_index_ = hotwords_->index();
    if (lm_ != nullptr && hotwords_ != nullptr) {
      lm_from_hotwords_ = hotwords_->is_character_based == lm_->is_character_based() &&
                          hotwords_->window_length >= 0 &&
                          static_cast<size_t>(hotwords_->window_length) >= lm_->get_max_order();
    }
  }

  bool active() const { return lm_ != nullptr || hotwords_ != nullptr; }

  float add(float base, PathTrie *p, PathTrie *n, int c) const {
    float value = base;
    if (hotwords_ != nullptr) {
      const float bonus =
          hotwords_->is_character_based
              ? hot_index_->character_score(n, hotwords_->window_length, hotwords_->SPACE_ID,
                                            hotwords_->char_list)
              : hot_index_->word_score(p, hotwords_->window_length, hotwords_->SPACE_ID,
                                       hotwords_->char_list);
      value = value + bonus;
    }
    if (lm_ == nullptr) return value;
    const bool char_based = lm_->is_character_based();
    if (!char_based && c != space_label_) return value;
    if (lm_from_hotwords_) {
      // The model's n-gram is the tail of the hot-word n-gram, that is the
      // hot-word walk cut to the model's order.
      tokens_.clear();
      collect_ngram(char_based ? n : p, static_cast<int>(lm_->get_max_order()),
                    hotwords_->SPACE_ID, hotwords_->is_character_based, hotwords_->char_list,
                    "HotWordsScorer", tokens_, &labels_);
    } else {
      lm_->make_ngram(char_based ? n : p, tokens_, labels_);
    }
    const double log_cond_prob = lm_->get_log_cond_prob(tokens_);
    const float lm_term = static_cast<float>(lm_->alpha * log_cond_prob + lm_->beta);
    return value + lm_term;
  }

 private:
  Scorer *lm_;
  HotWordsScorer *hotwords_;
  std::shared_ptr<const HotWordIndex> hot_index_;
  int space_label_;
  bool lm_from_hotwords_ = false;
  // Reused by every add of one decode call.
  mutable std::vector<std::string> tokens_;
  mutable std::vector<int> labels_;
};

}  // namespace

bool prefix_compare(const PathTrie *x, const PathTrie *y) {
  if (x->score == y->score) {
    if (x->character == y->character) return false;
    return x->character < y->character;
  }
  return x->score > y->score;
}

BeamResult get_beam_search_result(const std::vector<PathTrie *> &prefixes, size_t beam_size) {
  std::vector<PathTrie *> best(prefixes.begin(),
                               prefixes.begin() + std::min(beam_size, prefixes.size()));
  std::sort(best.begin(), best.end(), beam_order);
  BeamResult result;
  result.reserve(best.size());
  for (PathTrie *node : best) {
    std::vector<int> labels;
    node->get_path_vec(labels);
    result.emplace_back(static_cast<double>(node->score), std::move(labels));
  }
  return result;
}

void check_decoder_arguments(const std::vector<std::vector<double>> &candidate_log_probs,
                             const std::vector<std::vector<int>> &candidate_labels,
                             const PathTrie &root, size_t beam_size, const Scorer *lm_scorer,
                             const HotWordsScorer *hotword_scorer) {
  check_chunk(candidate_log_probs, candidate_labels, root, beam_size,
              scorer_alphabet_limit(lm_scorer, hotword_scorer), "");
}

void check_decoder_batch_arguments(
    const std::vector<std::vector<std::vector<double>>> &candidate_log_probs,
    const std::vector<std::vector<std::vector<int>>> &candidate_labels,
    const std::vector<PathTrie *> &roots, const std::vector<bool> &is_first_chunks,
    size_t beam_size, size_t num_threads, const Scorer *lm_scorer,
    const HotWordsScorer *hotword_scorer) {
  const size_t batch_size = candidate_log_probs.size();
  if (num_threads == 0) refuse("num_threads must be at least 1");
  if (beam_size == 0) refuse("beam_size must be at least 1");
  if (candidate_labels.size() < batch_size || roots.size() < batch_size ||
      is_first_chunks.size() < batch_size) {
    refuse("batch of " + std::to_string(batch_size) + " items but candidate_labels has " +
           std::to_string(candidate_labels.size()) + ", roots " + std::to_string(roots.size()) +
           " and is_first_chunks " + std::to_string(is_first_chunks.size()) + " entries");
  }
  const LabelLimit label_limit = scorer_alphabet_limit(lm_scorer, hotword_scorer);
  std::unordered_set<const PathTrie *> seen;
  for (size_t i = 0; i < batch_size; ++i) {
    const std::string where = "batch item " + std::to_string(i) + ": ";
    if (roots[i] == nullptr) refuse(where + "root is null");
    if (!seen.insert(roots[i]).second) refuse(where + "the same root is given twice in one batch");
    check_chunk(candidate_log_probs[i], candidate_labels[i], *roots[i], beam_size, label_limit,
                where);
  }
}

BeamResult ctc_beam_search_decoder(const std::vector<std::vector<double>> &candidate_log_probs,
                                   const std::vector<std::vector<int>> &candidate_labels,
                                   PathTrie &root, bool is_first_chunk, size_t beam_size,
                                   int blank_label, int space_label, double mass_cutoff,
                                   Scorer *lm_scorer, HotWordsScorer *hotword_scorer) {
  check_decoder_arguments(candidate_log_probs, candidate_labels, root, beam_size, lm_scorer,
                          hotword_scorer);

  if (is_first_chunk) {
    attach_lexicon(root, lm_scorer);
    if (root.log_prob_b_prev == num_min) {
      root.log_prob_b_prev = 0.0f;
      root.score = 0.0f;
    }
  }
  const ScorerTerms terms(lm_scorer, hotword_scorer, space_label);

  std::vector<PathTrie *> prefixes;
  root.iterate_to_vec_only(prefixes);
  PathTrie::NodePool *const pool = PathTrie::thread_pool();

  // The root records each label as it enters the tree (ids are checked to be
  // 0 or more): a chunk that adds no node leaves the record as it was.
  int recorded_label = root.largest_label();

  const int num_frames = static_cast<int>(candidate_log_probs.size());
  const bool cut_candidates = mass_cutoff < 1.0;
  bool previous_confident_blank = false;
  for (int t = 0; t < num_frames; ++t) {
    const std::vector<double> &log_probs = candidate_log_probs[t];
    const std::vector<int> &labels = candidate_labels[t];

    // Of a run of confident blank frames only the first can change the beam.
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
      // A cutoff of 1.0 or more keeps every candidate: the rounded sum could
      // pass it before the last one.
      if (cut_candidates) {
        mass += std::exp(static_cast<double>(lp));
        if (j > 0 && mass > mass_cutoff) break;
      }
      const int c = labels[j];

      for (size_t i = 0; i < num_visited; ++i) {
        PathTrie *p = prefixes[i];
        if (c == blank_label) {
          p->log_prob_b_cur = log_sum_exp(p->log_prob_b_cur, lp + p->score);
          continue;
        }
        const bool repeated = c == p->character;
        if (repeated) {
          p->log_prob_nb_cur = log_sum_exp(p->log_prob_nb_cur, lp + p->log_prob_nb_prev);
        }
        PathTrie *n = p->get_path_trie(c, true, pool);
        if (n == nullptr) continue;
        if (c > recorded_label) {
          root.note_label(c);
          recorded_label = c;
        }

        float log_p;
        if (repeated) {
          log_p = p->log_prob_b_prev > num_min ? p->log_prob_b_prev + lp : num_min;
        } else {
          log_p = lp + p->score;
        }
        if (terms.active()) log_p = terms.add(log_p, p, n, c);
        n->log_prob_nb_cur = log_sum_exp(n->log_prob_nb_cur, log_p);
      }
    }

    prefixes.clear();
    root.iterate_to_vec(prefixes);
    if (prefixes.size() > beam_size) {
      std::nth_element(prefixes.begin(), prefixes.begin() + beam_size, prefixes.end(), beam_order);
      for (size_t i = beam_size; i < prefixes.size(); ++i) prefixes[i]->remove(pool);
      prefixes.resize(beam_size);  // the removed entries may be gone
    }
  }
  return get_beam_search_result(prefixes, beam_size);
}

std::vector<BeamResult> ctc_beam_search_decoder_batch(
    const std::vector<std::vector<std::vector<double>>> &candidate_log_probs,
    const std::vector<std::vector<std::vector<int>>> &candidate_labels,
    std::vector<PathTrie *> &roots, const std::vector<bool> &is_first_chunks, size_t beam_size,
    size_t num_threads, int blank_label, int space_label, double mass_cutoff, Scorer *lm_scorer,
    HotWordsScorer *hotword_scorer) {
  // Every item is checked before any task starts, so a refused batch leaves
  // every stream as it was.
  check_decoder_batch_arguments(candidate_log_probs, candidate_labels, roots, is_first_chunks,
                                beam_size, num_threads, lm_scorer, hotword_scorer);
  const size_t batch_size = candidate_log_probs.size();
  std::vector<BeamResult> results;
  if (batch_size == 0) return results;
  // A worker without an item would only cost its start. Workers that cannot
  // start (a limit on threads or address space) fail the batch before any
  // item is queued; the pool has joined those that did.
  std::optional<ThreadPool> pool;
  try {
    pool.emplace(std::min(num_threads, batch_size));
  } catch (const std::exception &e) {
    throw BatchNotStarted(std::string("ctc_beam_search_decoder_batch: the worker threads could "
                                      "not start (") +
                          e.what() + "); no stream was decoded");
  }
  std::vector<std::future<BeamResult>> futures;
  futures.reserve(batch_size);
  for (size_t i = 0; i < batch_size; ++i) {
    futures.push_back(pool->enqueue(ctc_beam_search_decoder, std::cref(candidate_log_probs[i]),
                                    std::cref(candidate_labels[i]), std::ref(*roots[i]),
                                    static_cast<bool>(is_first_chunks[i]), beam_size, blank_label,
                                    space_label, mass_cutoff, lm_scorer, hotword_scorer));
  }
  results.reserve(batch_size);
  // The first failure in batch order propagates; the pool's destructor still
  // waits for every queued task before the exception leaves this function.
  for (auto &future : futures) results.push_back(future.get());
  return results;
}

namespace {

void check_label_ids(const std::vector<int> &label_ids, size_t alphabet_size,
                     const std::string &where) {
  for (size_t k = 0; k < label_ids.size(); ++k) {
    const int id = label_ids[k];
    if (id < 0 || static_cast<size_t>(id) >= alphabet_size) {
      refuse(where + "label id " + std::to_string(id) + " at position " + std::to_string(k) +
             " is outside the alphabet of " + std::to_string(alphabet_size) + " labels");
    }
  }
}

std::string map_checked(const std::vector<int> &label_ids, const std::vector<std::string> &char_list,
                        bool collapse, int blank_label) {
  std::string text;
  int previous = -1;
  for (int id : label_ids) {
    if (!collapse || (id != previous && id != blank_label)) text += char_list[id];
    previous = id;
  }
  return text;
}

}  // namespace

std::string map_sent(const std::vector<int> &label_ids, const std::vector<std::string> &char_list,
                     bool collapse, int blank_label) {
  check_label_ids(label_ids, char_list.size(), "");
  return map_checked(label_ids, char_list, collapse, blank_label);
}

std::vector<std::string> map_batch(const std::vector<std::vector<int>> &label_id_batch,
                                   const std::vector<std::string> &char_list, size_t num_threads,
                                   bool collapse, int blank_label) {
  if (num_threads == 0) refuse("num_threads must be at least 1");
  for (size_t i = 0; i < label_id_batch.size(); ++i) {
    check_label_ids(label_id_batch[i], char_list.size(), "sequence " + std::to_string(i) + ": ");
  }
  std::vector<std::string> texts;
  if (label_id_batch.empty()) return texts;
  ThreadPool pool(std::min(num_threads, label_id_batch.size()));
  std::vector<std::future<std::string>> futures;
  futures.reserve(label_id_batch.size());
  for (const auto &label_ids : label_id_batch) {
    futures.push_back(pool.enqueue(map_checked, std::cref(label_ids), std::cref(char_list),
                                   collapse, blank_label));
  }
  texts.reserve(futures.size());
  for (auto &future : futures) texts.push_back(future.get());
  return texts;
}
