// HotWordsScorer: gives a hypothesis the caller's bonus when its newest
// characters (character mode) or one of its last words (word mode) form a hot
// word. It reads prefixes of the decoder's tree and needs no language model.
//
// Ownership: the caller owns the scorer; the decoder only reads it.
// Threads: make_ngram, get_hotwords_score, vec2str and index only read the
// public members (index rebuilds its cache under a lock), so every task of a
// batch decode may share one instance; changing the public members must not
// overlap a decode.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class HotWordIndex;
class PathTrie;

class HotWordsScorer {
 public:
  HotWordsScorer(const std::unordered_map<std::string, float> &hotwords_dict,
                 const std::vector<std::string> &char_list, int window_length = 4,
                 int SPACE_ID = -1, bool is_character_based = true);
  ~HotWordsScorer();

  // The last window_length tokens ending at prefix, oldest first, with
  // START_TOKEN pads in front when the walk reaches the root; first is the
  // number of pads. A window below 1 gives (window_length, no tokens).
  // Throws std::invalid_argument for a null prefix and std::out_of_range for a
  // label outside the alphabet.
  std::pair<int, std::vector<std::string>> make_ngram(PathTrie *prefix);

  // Character mode: the weight of the longest ending of words[begin_index..]
  // that spans at least two tokens and is a hot word. Word mode: the weight of
  // the oldest token that is a hot word. 0 when none is.
  // Throws std::out_of_range when begin_index is outside 0..words.size()
  // (no words always scores 0).
  float get_hotwords_score(const std::vector<std::string> &words, int begin_index);

  // Concatenated label texts; std::out_of_range for a label outside the alphabet.
  std::string vec2str(const std::vector<int> &labels);

  // The search's view of hotwords_dict: rebuilt here when the map no longer
  // holds what the last one was built from (callers edit the map in place, so
  // it is compared rather than versioned). Once per decode call, not per label.
  std::shared_ptr<const HotWordIndex> index();

  std::unordered_map<std::string, float> hotwords_dict;
  int window_length;
  int SPACE_ID;
  bool is_character_based;
  std::vector<std::string> char_list;

 private:
  struct IndexCache;
  // Shared by copies of the scorer; the cache checks what it holds anyway.
  std::shared_ptr<IndexCache> index_cache_;
};
