/*
 * These helpers turn one frame's probabilities into pruned log-probability candidates, split and
 * measure UTF-8 text by bytes, read n-grams by walking PathTrie parents, and spell words into FST
 * labels that become chains of states in a dictionary automaton. The UTF-8 helpers and spell_word
 * share one rule: a character starts at every byte that is not a continuation byte (10xxxxxx).
 * collect_ngram and append_label_text share label_text's range check, so a bad label throws
 * std::out_of_range naming the caller.
 */
#include "decoder_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "path_trie.h"
#include "tokens.h"

std::vector<std::pair<size_t, float>> get_pruned_log_probs(
    const std::vector<double> &prob_step, double cutoff_prob, size_t cutoff_top_n) {
  std::vector<std::pair<int, double>> prob_idx;
  prob_idx.reserve(prob_step.size());
  for (size_t i = 0; i < prob_step.size(); ++i) {
    prob_idx.emplace_back(static_cast<int>(i), prob_step[i]);
  }
  size_t cutoff_len = prob_step.size();
  // The sort runs only when some cutoff can drop entries; otherwise the result keeps index order.
  // For example, cutoff_prob 1.0 with cutoff_top_n 40 over 29 labels skips it.
  if (cutoff_prob < 1.0 || cutoff_top_n < cutoff_len) {
    std::sort(prob_idx.begin(), prob_idx.end(), pair_comp_second_rev<int, double>);
    if (cutoff_prob < 1.0) {
      double cum_prob = 0.0;
      cutoff_len = 0;
      for (size_t i = 0; i < prob_idx.size(); ++i) {
        cum_prob += prob_idx[i].second;
        cutoff_len += 1;
        // The count is bumped before the test, so the most probable entry is always kept. Example:
        // sorted 0.5, 0.3, 0.2 with cutoff_prob 0.75 and top_n 10 sum to 0.5, then 0.8 >= 0.75,
        // giving cutoff_len 2.
        if (cum_prob >= cutoff_prob || cutoff_len >= cutoff_top_n) break;
      }
    } else if (!prob_idx.empty()) {
      // A caller that asks for the top n gets at most n, whatever the mass cutoff.
      cutoff_len = std::max<size_t>(1, cutoff_top_n);
    }
    // This only shrinks the vector. In the mass branch cutoff_len counts visited entries, and in
    // the other branch cutoff_top_n is below the size.
    prob_idx.resize(cutoff_len);
  }
  // The smallest normal float keeps a zero probability finite (about -87.34).
  const double floor = static_cast<double>(std::numeric_limits<float>::min());
  std::vector<std::pair<size_t, float>> log_prob_idx;
  log_prob_idx.reserve(cutoff_len);
  for (const auto &p : prob_idx) {
    // The floor is added to every probability, not only to zeros; for ordinary values the shift is
    // negligible.
    log_prob_idx.emplace_back(static_cast<size_t>(p.first),
                              static_cast<float>(std::log(p.second + floor)));
  }
  return log_prob_idx;
}

namespace {
inline bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t get_utf8_str_len(const std::string &str) {
  size_t len = 0;
  for (unsigned char c : str) {
    // Example: "é" is bytes 0xC3 0xA9, and 0xA9 is a continuation byte, so it counts as 1.
    if (!is_continuation_byte(c)) ++len;
  }
  return len;
}

std::vector<std::string> split_utf8_str(const std::string &str) {
  std::vector<std::string> result;
  std::string piece;
  for (unsigned char c : str) {
    // A new piece starts only when the current one is non-empty, so leading continuation bytes
    // join the first piece. The push after the loop yields one empty piece for "".
    if (!is_continuation_byte(c) && !piece.empty()) {
      result.push_back(std::move(piece));
      piece.clear();
    }
    piece.push_back(static_cast<char>(c));
  }
  result.push_back(std::move(piece));
  return result;
}

std::vector<std::string> split_str(const std::string &str, const std::string &delim) {
  if (delim.empty()) {
    throw std::invalid_argument("split_str: the delimiter is empty");
  }
  std::vector<std::string> result;
  size_t start = 0;
  while (true) {
    const size_t found = str.find(delim, start);
    if (found == std::string::npos) break;
    // Leading, trailing and adjacent delimiters yield no empty pieces. Example: "a,,b" with ","
    // gives {"a", "b"}.
    if (found > start) result.push_back(str.substr(start, found - start));
    start = found + delim.size();
  }
  if (start < str.size()) result.push_back(str.substr(start));
  return result;
}

void refuse_label(int label, size_t alphabet_size, const char *owner) {
  throw std::out_of_range(std::string(owner) + ": label id " + std::to_string(label) +
                          " is outside the alphabet of " + std::to_string(alphabet_size) +
                          " labels");
}

void append_label_text(std::string &out, const std::vector<int> &labels,
                       const std::vector<std::string> &alphabet, const char *owner) {
  for (int label : labels) out += label_text(label, alphabet, owner);
}

namespace {

// Reused across calls: collect_ngram runs for every scored extension. Out of
// line on purpose: the caller keeps the address, where the compiler would
// redo an inlined thread-local access (in a shared library a call each time)
// at every use.
__attribute__((noinline)) std::vector<int> &thread_ngram_labels() {
  thread_local std::vector<int> labels;
  return labels;
}

}  // namespace

int collect_ngram(PathTrie *prefix, int window, int stop_label, bool character_based,
                  const std::vector<std::string> &alphabet, const char *owner,
                  std::vector<std::string> &ngram, std::vector<int> *scratch) {
  if (window < 1) return 0;
  const size_t first = ngram.size();
  ngram.reserve(first + window);
  // Passing scratch skips the thread-local lookup; either buffer only has its capacity reused.
  std::vector<int> &labels = scratch != nullptr ? *scratch : thread_ngram_labels();
  PathTrie *current = prefix;
  int real_tokens = 0;
  for (int order = 0; order < window; ++order) {
    labels.clear();
    PathTrie *stopped;
    if (character_based) {
      stopped = current->get_path_vec(labels, stop_label, 1);
      current = stopped;
    } else {
      stopped = current->get_path_vec(labels, stop_label);
      // In word mode the walk resumes at the parent of the node where get_path_vec stopped, so the
      // stop label is not read into the next token.
      current = stopped->parent;  // skip the stop label itself
    }
    ngram.emplace_back();
    append_label_text(ngram.back(), labels, alphabet, owner);
    ++real_tokens;
    // The token read at this order counts even when the walk hits the root. Example: window 3
    // ending at the root on order 0 appends 1 token and then 2 START_TOKEN pads.
    if (stopped->character == -1 || stopped->parent == nullptr) {
      ngram.insert(ngram.end(), window - order - 1, START_TOKEN);
      break;
    }
  }
  // Tokens were appended newest first. Reversing only the range from first puts the pads in front,
  // oldest first, and leaves entries the caller already had untouched.
  std::reverse(ngram.begin() + first, ngram.end());
  return real_tokens;
}

bool spell_word(const std::string &word, const std::unordered_map<std::string, int> &char_map,
                bool add_space, int space_fst_label, std::vector<int> &labels,
                const std::array<int, 128> *ascii) {
  labels.clear();
  // The pieces of split_utf8_str, without building them all: a piece is a
  // byte and the continuation bytes after it, and "" gives one empty piece.
  std::string piece;
  size_t begin = 0;
  do {
    // For an empty word, end equals begin, so the loop runs once with a zero-length piece looked
    // up as "" in char_map.
    size_t end = begin + (word.empty() ? 0 : 1);
    while (end < word.size() && is_continuation_byte(static_cast<unsigned char>(word[end]))) ++end;
    const unsigned char byte = static_cast<unsigned char>(word.empty() ? 0 : word[begin]);
    // A lone space byte becomes space_fst_label whether or not char_map holds " ".
    if (end - begin == 1 && byte == ' ') {
      labels.push_back(space_fst_label);
    } else if (end - begin == 1 && byte < 0x80 && ascii != nullptr) {
      if ((*ascii)[byte] < 0) return false;
      labels.push_back((*ascii)[byte]);
    } else {
      piece.assign(word, begin, end - begin);
      const auto it = char_map.find(piece);
      if (it == char_map.end()) return false;
      labels.push_back(it->second);
    }
    begin = end;
  } while (begin < word.size());
  if (add_space) labels.push_back(space_fst_label);
  return true;
}

std::array<int, 128> ascii_labels(const std::unordered_map<std::string, int> &char_map) {
  std::array<int, 128> table;
  // Example: char_map {"a": 5} sets table[97] to 5 and every byte it lacks to -1.
  for (int byte = 0; byte < 128; ++byte) {
    const auto it = char_map.find(std::string(1, static_cast<char>(byte)));
    table[byte] = it == char_map.end() ? -1 : it->second;
  }
  return table;
}

bool add_word_to_dictionary(const std::string &word,
                            const std::unordered_map<std::string, int> &char_map,
                            bool add_space, int space_fst_label,
                            fst::StdVectorFst *dictionary) {
  std::vector<int> int_word;
  // Spelling goes into a local vector, so a word with an unknown character leaves dictionary
  // unchanged.
  if (!spell_word(word, char_map, add_space, space_fst_label, int_word)) return false;
  add_word_to_fst(int_word, dictionary);
  return true;
}

void add_word_to_fst(const std::vector<int> &word, fst::StdVectorFst *dictionary) {
  if (dictionary->NumStates() == 0) {
    dictionary->SetStart(dictionary->AddState());
  }
  auto src = dictionary->Start();
  // Every word gets fresh states even when it shares a beginning with another, and an empty word
  // makes the start state final.
  for (int label : word) {
    const auto dst = dictionary->AddState();
    dictionary->AddArc(src, fst::StdArc(label, label, fst::TropicalWeight::One(), dst));
    src = dst;
  }
  dictionary->SetFinal(src, fst::TropicalWeight::One());
}
