#include "hotword_index.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "decoder_utils.h"
#include "path_trie.h"
#include "tokens.h"

HotWordIndex::HotWordIndex(const std::unordered_map<std::string, float> &words) : words_(words) {
  // Built as a tree of ordered maps, then laid out flat with each node's
  // edges contiguous and sorted.
  struct Building {
    std::map<unsigned char, uint32_t> children;
    uint32_t weight = kNone;
  };
  std::vector<Building> tree(1);
  for (const auto &entry : words_) {
    uint32_t at = 0;
    for (auto it = entry.first.rbegin(); it != entry.first.rend(); ++it) {
      const unsigned char byte = static_cast<unsigned char>(*it);
      auto found = tree[at].children.find(byte);
      if (found == tree[at].children.end()) {
        tree.emplace_back();
        found = tree[at].children.emplace(byte, static_cast<uint32_t>(tree.size() - 1)).first;
      }
      at = found->second;
    }
    tree[at].weight = static_cast<uint32_t>(weights_.size());
    weights_.push_back(entry.second);
    if (entry.first == START_TOKEN) pad_weight_ = tree[at].weight;
  }
  nodes_.resize(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    nodes_[i] = {static_cast<uint32_t>(edge_bytes_.size()),
                 static_cast<uint32_t>(tree[i].children.size()), tree[i].weight};
    for (const auto &child : tree[i].children) {
      edge_bytes_.push_back(child.first);
      edge_targets_.push_back(child.second);
    }
  }
  root_edges_.assign(256, kNone);
  for (const auto &child : tree[0].children) root_edges_[child.first] = child.second;
}

bool HotWordIndex::indexes(const std::unordered_map<std::string, float> &words) const {
  if (words.size() != words_.size()) return false;
  // A map copied from another iterates in the same order until it is edited:
  // compare in step first, by lookups only when the orders part.
  auto mine = words_.begin();
  for (auto theirs = words.begin(); theirs != words.end(); ++theirs, ++mine) {
    if (mine->first != theirs->first) break;
    // Bitwise, so that a NaN weight still counts as unchanged.
    if (std::memcmp(&mine->second, &theirs->second, sizeof(float)) != 0) return false;
  }
  if (mine == words_.end()) return true;
  for (const auto &entry : words) {
    const auto it = words_.find(entry.first);
    // Bitwise, so that a NaN weight still counts as unchanged.
    if (it == words_.end() ||
        std::memcmp(&it->second, &entry.second, sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

inline uint32_t HotWordIndex::step(uint32_t node, unsigned char byte) const {
  if (node == 0) return root_edges_[byte];
  const Node &n = nodes_[node];
  const unsigned char *begin = edge_bytes_.data() + n.first_edge;
  const unsigned char *end = begin + n.edge_count;
  const unsigned char *it = n.edge_count <= 8 ? std::find(begin, end, byte)
                                               : std::lower_bound(begin, end, byte);
  if (it == end || *it != byte) return kNone;
  return edge_targets_[n.first_edge + (it - begin)];
}

inline uint32_t HotWordIndex::feed(uint32_t node, const std::string &text) const {
  for (size_t i = text.size(); i-- > 0 && node != kNone;) {
    node = step(node, static_cast<unsigned char>(text[i]));
  }
  return node;
}

float HotWordIndex::character_score(const PathTrie *node, int window, int space_id,
                                    const std::vector<std::string> &alphabet) const {
  // Endings of fewer than two tokens are never looked up.
  if (window < 2 || node->character == -1) return 0.0f;
  float score = 0.0f;
  uint32_t at = 0;
  // Each round reads one token, newest first; the ending read so far spans
  // `tokens` tokens and a later match is a longer ending, which wins.
  for (int tokens = 0; tokens < window;) {
    if (node->character == space_id) {
      // The walk cannot pass a separator: this and every older token of the
      // window is empty, so the whole window spells the ending read so far.
      if (nodes_[at].weight != kNone) score = weights_[nodes_[at].weight];
      break;
    }
    at = feed(at, label_text(node->character, alphabet, "HotWordsScorer"));
    if (at == kNone) break;
    ++tokens;
    if (tokens >= 2 && nodes_[at].weight != kNone) score = weights_[nodes_[at].weight];
    node = node->parent;
    if (node == nullptr || node->character == -1) break;  // the rest are pads
  }
  return score;
}

float HotWordIndex::word_score(const PathTrie *prefix, int window, int space_id,
                               const std::vector<std::string> &alphabet) const {
  if (window < 1) return 0.0f;
  float score = 0.0f;
  const PathTrie *current = prefix;
  for (int tokens = 0; tokens < window;) {
    // One token: the labels up to the nearest separator or root. Every label
    // is checked, as spelling the token would.
    uint32_t at = 0;
    const PathTrie *node = current;
    while (node->character != space_id && node->character != -1) {
      const std::string &text = label_text(node->character, alphabet, "HotWordsScorer");
      if (at != kNone) at = feed(at, text);
      node = node->parent;
      if (node == nullptr) return score;
    }
    ++tokens;
    // Tokens come newest first, and the oldest match wins.
    if (at != kNone && nodes_[at].weight != kNone) score = weights_[nodes_[at].weight];
    if (node->character == -1) {
      if (tokens < window && pad_weight_ != kNone) score = weights_[pad_weight_];
      break;
    }
    current = node->parent;  // past the separator
    if (current == nullptr) break;
  }
  return score;
}
