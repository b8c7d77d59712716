// Text and lexicon helpers of the language-model and hot-word scorers, the
// candidate pruning utility, and the pair comparators that the pruning and the
// Python module sort with.
//
// Everything here is a free function over its arguments: no shared state, safe
// to call from any thread as long as no two threads write the same automaton.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fst/vector-fst.h>

class PathTrie;

// Strict "greater" on the first element, for sorting pairs in descending order.
template <typename T1, typename T2>
bool pair_comp_first_rev(const std::pair<T1, T2> &a, const std::pair<T1, T2> &b) {
  return a.first > b.first;
}

// Strict "greater" on the second element, for sorting pairs in descending order.
template <typename T1, typename T2>
bool pair_comp_second_rev(const std::pair<T1, T2> &a, const std::pair<T1, T2> &b) {
  return a.second > b.second;
}

// Cuts one frame's probability distribution down to its most probable labels
// (cumulative mass up to cutoff_prob, at most cutoff_top_n, at least one) and
// returns (label id, natural-log probability) pairs, most probable first.
// When nothing needs cutting the entries come back in index order.
std::vector<std::pair<size_t, float>> get_pruned_log_probs(
    const std::vector<double> &prob_step, double cutoff_prob, size_t cutoff_top_n);

// Number of UTF-8 characters: every byte that is not a continuation byte.
// Nothing is validated.
size_t get_utf8_str_len(const std::string &str);

// One string per UTF-8 character; an empty input gives one empty string, and
// continuation bytes at the very start belong to the first piece.
std::vector<std::string> split_utf8_str(const std::string &str);

// The non-empty pieces of str between occurrences of delim.
// Throws std::invalid_argument when delim is empty.
std::vector<std::string> split_str(const std::string &str, const std::string &delim);

// Throws std::out_of_range, naming owner, for a label outside an alphabet of
// alphabet_size labels.
[[noreturn]] void refuse_label(int label, size_t alphabet_size, const char *owner);

// The text of label in alphabet; refuse_label's error for a label outside it.
// Inline: the search looks up a label per step of its walks.
inline const std::string &label_text(int label, const std::vector<std::string> &alphabet,
                                     const char *owner) {
  if (label < 0 || static_cast<size_t>(label) >= alphabet.size()) {
    refuse_label(label, alphabet.size(), owner);
  }
  return alphabet[label];
}

// Appends the texts of labels, looked up in alphabet, to out. Throws
// std::out_of_range, naming owner, for a label outside the alphabet.
void append_label_text(std::string &out, const std::vector<int> &labels,
                       const std::vector<std::string> &alphabet, const char *owner);

// Appends to ngram the last `window` tokens ending at prefix, oldest first,
// with START_TOKEN pads in front when the walk reaches the root. A token is one
// label in character mode, else the labels since the previous stop_label
// (which belongs to no token). Returns the number of tokens read from the
// tree; 0, appending nothing, for a window below 1. Label texts and errors are
// those of append_label_text. The scorers call this for every scored
// extension. scratch holds the labels of one token while it is read; null
// takes a buffer of the calling thread.
int collect_ngram(PathTrie *prefix, int window, int stop_label, bool character_based,
                  const std::vector<std::string> &alphabet, const char *owner,
                  std::vector<std::string> &ngram, std::vector<int> *scratch = nullptr);

// Replaces labels with word spelled in automaton labels: each UTF-8 character
// (as split_utf8_str cuts them) through char_map (label id + 1), a single
// space as space_fst_label, then space_fst_label again when add_space is set.
// Returns false, labels unspecified, when a character is not in the alphabet.
// ascii, when given, holds char_map's answer for every one-byte character
// below 0x80 (-1: not in the alphabet), which spares the map lookups when
// many words are spelled; see ascii_labels.
bool spell_word(const std::string &word, const std::unordered_map<std::string, int> &char_map,
                bool add_space, int space_fst_label, std::vector<int> &labels,
                const std::array<int, 128> *ascii = nullptr);

// The table of spell_word's ascii argument for char_map.
std::array<int, 128> ascii_labels(const std::unordered_map<std::string, int> &char_map);

// Spells word as spell_word does and adds it to dictionary. Returns false, adding nothing, when a
// character is not in the alphabet.
bool add_word_to_dictionary(const std::string &word,
                            const std::unordered_map<std::string, int> &char_map,
                            bool add_space, int space_fst_label,
                            fst::StdVectorFst *dictionary);

// Adds one chain of fresh states from the start state (created on first use)
// spelling word, the last state final. Shared beginnings are merged later by
// determinisation and minimisation.
void add_word_to_fst(const std::vector<int> &word, fst::StdVectorFst *dictionary);
