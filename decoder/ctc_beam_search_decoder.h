// Streaming CTC prefix beam search over caller-pruned frame candidates, batch
// decoding on a per-call thread pool, and label-to-text mapping.
//
// The beam of a stream lives in the caller's root between calls; one root must
// never be decoded by two calls at once. Scorers are only read, so one Scorer
// and one HotWordsScorer may serve every task of a batch. Invalid input is
// refused with std::invalid_argument before anything changes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "path_trie.h"

class Scorer;
class HotWordsScorer;

// Beam order: higher score first; equal scores put the smaller last label first.
bool prefix_compare(const PathTrie *x, const PathTrie *y);

// The first min(beam_size, size) prefixes, sorted best first, as (score, labels).
std::vector<std::pair<double, std::vector<int>>> get_beam_search_result(
    const std::vector<PathTrie *> &prefixes, size_t beam_size);

// The checks each decoder makes before it changes anything: they throw
// std::invalid_argument for every input that decoder would refuse, and
// change nothing. For callers that must know a decode will go ahead before it
// starts.
void check_decoder_arguments(const std::vector<std::vector<double>> &candidate_log_probs,
                             const std::vector<std::vector<int>> &candidate_labels,
                             const PathTrie &root, size_t beam_size,
                             const Scorer *lm_scorer = nullptr,
                             const HotWordsScorer *hotword_scorer = nullptr);

void check_decoder_batch_arguments(
    const std::vector<std::vector<std::vector<double>>> &candidate_log_probs,
    const std::vector<std::vector<std::vector<int>>> &candidate_labels,
    const std::vector<PathTrie *> &roots, const std::vector<bool> &is_first_chunks,
    size_t beam_size, size_t num_threads, const Scorer *lm_scorer = nullptr,
    const HotWordsScorer *hotword_scorer = nullptr);

std::vector<std::pair<double, std::vector<int>>> ctc_beam_search_decoder(
    const std::vector<std::vector<double>> &candidate_log_probs,
    const std::vector<std::vector<int>> &candidate_labels, PathTrie &root,
    bool is_first_chunk, size_t beam_size, int blank_label = 0, int space_label = -1,
    double mass_cutoff = 0.999, Scorer *lm_scorer = nullptr,
    HotWordsScorer *hotword_scorer = nullptr);

// Thrown by ctc_beam_search_decoder_batch when its worker threads cannot
// start: no item has been decoded, and every root is as it was.
struct BatchNotStarted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::vector<std::pair<double, std::vector<int>>>> ctc_beam_search_decoder_batch(
    const std::vector<std::vector<std::vector<double>>> &candidate_log_probs,
    const std::vector<std::vector<std::vector<int>>> &candidate_labels,
    std::vector<PathTrie *> &roots, const std::vector<bool> &is_first_chunks,
    size_t beam_size, size_t num_threads, int blank_label = 0, int space_label = -1,
    double mass_cutoff = 0.999, Scorer *lm_scorer = nullptr,
    HotWordsScorer *hotword_scorer = nullptr);

// Concatenated label texts; with collapse, repeats count once and blanks drop.
std::string map_sent(const std::vector<int> &label_ids, const std::vector<std::string> &char_list,
                     bool collapse = false, int blank_label = 0);

std::vector<std::string> map_batch(const std::vector<std::vector<int>> &label_id_batch,
                                   const std::vector<std::string> &char_list,
                                   size_t num_threads, bool collapse = false,
                                   int blank_label = 0);
