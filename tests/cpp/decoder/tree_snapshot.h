// A tree's whole state for comparisons: two trees that decode alike from
// here on have equal snapshots.
#pragma once

#include <utility>
#include <vector>

#include "path_trie.h"

// Every node's label, probabilities, score, liveness and child count, in
// pre-order.
inline std::vector<std::vector<float>> snapshot(const PathTrie &node) {
  std::vector<std::vector<float>> out{{float(node.character), node.log_prob_b_prev,
                                       node.log_prob_nb_prev, node.log_prob_b_cur,
                                       node.log_prob_nb_cur, node.score, float(node.live()),
                                       float(node.child_count())}};
  for (const auto &child : node.children()) {
    for (auto &row : snapshot(*child.second)) out.push_back(std::move(row));
  }
  return out;
}
