// HotWordIndex: the hot words of a HotWordsScorer as a byte trie of their
// texts read backwards, so that the search scores an extension by walking up
// the prefix tree from its newest label, without building token strings. It
// answers exactly what HotWordsScorer::get_hotwords_score gives for the
// n-gram HotWordsScorer::make_ngram builds at the same node: the texts are
// compared byte for byte, so multi-character labels, labels with empty texts,
// START_TOKEN pads and the separator give the same matches.
//
// Ownership: built from a copy of the map it indexes; HotWordsScorer keeps the
// current one and hands out shared, immutable snapshots.
// Threads: immutable after construction; any number of threads may read it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class PathTrie;

class HotWordIndex {
 public:
  explicit HotWordIndex(const std::unordered_map<std::string, float> &words);

  // Whether words holds the same texts with bit-identical weights.
  bool indexes(const std::unordered_map<std::string, float> &words) const;

  // Character mode, at the node just created for the new label: the weight of
  // the longest ending of at least two of the last `window` tokens that is a
  // hot word, 0 when none is.
  float character_score(const PathTrie *node, int window, int space_id,
                        const std::vector<std::string> &alphabet) const;

  // Word mode, at the prefix being extended: the weight of the oldest of the
  // last `window` tokens (START_TOKEN pads first) that is a hot word, 0 when
  // none is.
  float word_score(const PathTrie *prefix, int window, int space_id,
                   const std::vector<std::string> &alphabet) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Node {
    uint32_t first_edge;
    uint32_t edge_count;
    uint32_t weight;  // index into weights_, kNone when no text ends here
  };

  uint32_t step(uint32_t node, unsigned char byte) const;
  // Feeds text backwards from node; kNone as soon as no hot word can match.
  uint32_t feed(uint32_t node, const std::string &text) const;

  std::unordered_map<std::string, float> words_;
  std::vector<Node> nodes_;              // nodes_[0] is the root
  std::vector<unsigned char> edge_bytes_;  // sorted within each node
  std::vector<uint32_t> edge_targets_;
  std::vector<uint32_t> root_edges_;     // by byte, for the first step of every walk
  std::vector<float> weights_;
  uint32_t pad_weight_ = kNone;  // START_TOKEN as a hot word
};
