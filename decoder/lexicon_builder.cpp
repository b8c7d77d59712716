#include "lexicon_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "decoder_utils.h"

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// The spelled words, epsilons left out, in one flat array.
struct SpelledWords {
  std::vector<int> labels;
  std::vector<uint32_t> begins{0};  // word w is labels[begins[w], begins[w + 1])

  size_t size() const { return begins.size() - 1; }
  uint32_t length(uint32_t w) const { return begins[w + 1] - begins[w]; }
};

// The prefix tree of the words, nodes numbered breadth-first with the children
// of a node in increasing label order. Those children are then consecutive
// nodes, and the children of consecutive nodes follow one another: node v's
// children start right after node v - 1's (the root's at node 1), so a count
// per node describes the tree, and walks in node order keep the offset.
// Counts take a byte; the few nodes with 255 children or more keep theirs
// aside.
struct PrefixTree {
  std::vector<int> label;  // the arc into the node
  std::vector<uint8_t> final;
  std::vector<uint8_t> child_counts;
  std::unordered_map<uint32_t, uint32_t> wide_child_counts;

  uint32_t size() const { return static_cast<uint32_t>(label.size()); }
  uint32_t child_count(uint32_t v) const {
    const uint8_t count = child_counts[v];
    return count != kWide ? count : wide_child_counts.find(v)->second;
  }
  void add_child_count(uint32_t count) {
    if (count >= kWide) wide_child_counts.emplace(static_cast<uint32_t>(child_counts.size()), count);
    child_counts.push_back(static_cast<uint8_t>(std::min<uint32_t>(count, kWide)));
  }

  static constexpr uint8_t kWide = 0xFF;
};

SpelledWords spell_vocabulary(const std::vector<std::string> &vocabulary,
                              const std::unordered_map<std::string, int> &char_map,
                              bool add_space, int space_fst_label) {
  SpelledWords words;
  // At most a label per byte and the closing one: reserved, not touched, so
  // the array never moves and only what it holds counts.
  size_t most_labels = 0;
  for (const std::string &word : vocabulary) most_labels += std::max<size_t>(word.size(), 1) + 1;
  words.labels.reserve(most_labels);
  words.begins.reserve(vocabulary.size() + 1);
  const std::array<int, 128> ascii = ascii_labels(char_map);
  std::vector<int> spelled;
  for (const std::string &word : vocabulary) {
    if (!spell_word(word, char_map, add_space, space_fst_label, spelled, &ascii)) continue;
    for (int label : spelled) {
      if (label != 0) words.labels.push_back(label);
    }
    // Tree nodes and label offsets are 32-bit, and there are never more
    // nodes than labels.
    if (words.labels.size() >= kNone) {
      throw std::length_error("build_lexicon: the vocabulary spells more than 2^32 - 1 labels");
    }
    words.begins.push_back(static_cast<uint32_t>(words.labels.size()));
  }
  return words;
}

// Level by level: a node owns the run of words it is a prefix of; sorting
// that run by the next label (words that end here first) splits it into the
// node's children in label order. Each word is carried as its labels not yet
// read, with the next one at hand, so a level reads every label once.
PrefixTree build_tree(const SpelledWords &words) {
  PrefixTree tree;
  if (words.size() == 0) return tree;
  struct Rest {
    int next;  // -1 when the word ends here
    uint32_t begin, end;
  };
  struct Run {
    uint32_t begin, end;
  };
  const auto rest_of = [&](uint32_t begin, uint32_t end) {
    return Rest{begin == end ? -1 : words.labels[begin], begin, end};
  };
  std::vector<Rest> level_words, next_words;
  level_words.reserve(words.size());
  for (uint32_t w = 0; w < words.size(); ++w) {
    level_words.push_back(rest_of(words.begins[w], words.begins[w + 1]));
  }
  std::vector<Run> level{{0, static_cast<uint32_t>(level_words.size())}}, next_level;
  // At most a node per label and the root (reserved as above).
  tree.label.reserve(words.labels.size() + 1);
  tree.final.reserve(words.labels.size() + 1);
  tree.child_counts.reserve(words.labels.size() + 1);
  tree.label.push_back(0);
  while (!level.empty()) {
    next_level.clear();
    next_words.clear();
    for (const Run &run : level) {
      const uint32_t first_child = tree.size();
      const auto first = level_words.begin() + run.begin, last = level_words.begin() + run.end;
      if (run.end - run.begin > 1) {
        std::sort(first, last, [](const Rest &a, const Rest &b) { return a.next < b.next; });
      }
      auto it = first;
      tree.final.push_back(it->next == -1);
      while (it != last && it->next == -1) ++it;
      while (it != last) {
        const int label = it->next;
        const uint32_t begin = static_cast<uint32_t>(next_words.size());
        for (; it != last && it->next == label; ++it) {
          next_words.push_back(rest_of(it->begin + 1, it->end));
        }
        next_level.push_back({begin, static_cast<uint32_t>(next_words.size())});
        tree.label.push_back(label);
      }
      tree.add_child_count(tree.size() - first_child);
    }
    level.swap(next_level);
    level_words.swap(next_words);
  }
  return tree;
}

// Classes of equivalent nodes (same finality, same labels to equivalent
// children), found bottom-up in one pass in reverse breadth-first order.
struct Classes {
  std::vector<uint32_t> of_node;
  std::vector<uint32_t> first_node;  // the largest-numbered node of a class, its key in the register
  std::vector<uint32_t> first_child;  // that node's first child
  std::vector<uint32_t> last_node;   // its smallest-numbered node
  std::vector<uint32_t> height;      // longest path down to a node without children
  uint32_t max_height = 0;
};

uint64_t mix(uint64_t h, uint64_t value) {
  h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

// The last step of a signature's hash, MurmurHash3's 64-bit finaliser: each
// bit of the result depends on every bit of h.
uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

using lexicon_builder_testing::RegisterStats;
using lexicon_builder_testing::SignatureHash;

// The register: open addressing over class ids, at most half full, with
// linear probing. A slot is the top bits of a signature's finished hash. The
// unfinished hash ends in a multiplication, and the low bits of a product
// depend only on the low bits of its operands: slots taken from them made
// runs of 440 to 460 probes at 200 k and 1 M words of 2 to 12 letters, its
// top bits alone runs of 60 to 85; finished, the longest runs are 30 to 50,
// as a random hash gives (mean 0.9 occupied slots visited per lookup).
class Register {
 public:
  explicit Register(RegisterStats *stats) : stats_(stats) {
    if (stats_ != nullptr) stats_->slots = slots_.size();
  }

  // Calls same(klass) on the classes in h's chain until it returns true;
  // returns that class, or kNone with the free slot kept for insert.
  template <class Same>
  uint32_t find(uint64_t h, Same same) {
    size_t i = slot_of(h);
    size_t probes = 0;
    uint32_t found = kNone;
    while (slots_[i] != kNone) {
      ++probes;
      if (same(slots_[i])) {
        found = slots_[i];
        break;
      }
      i = (i + 1) & mask();
    }
    free_slot_ = i;
    if (stats_ != nullptr) {
      ++stats_->lookups;
      stats_->probes += probes;
      stats_->longest_chain = std::max(stats_->longest_chain, probes);
    }
    return found;
  }

  // Puts klass in the slot the last find left free. count: the number of
  // classes in the register afterwards; hash_of(k) gives class k's hash for
  // a rebuild when the table is half full.
  template <class HashOf>
  void insert(uint32_t klass, uint32_t count, HashOf hash_of) {
    slots_[free_slot_] = klass;
    if (2 * static_cast<size_t>(count) <= slots_.size()) return;
    ++bits_;
    slots_.assign(size_t{1} << bits_, kNone);
    for (uint32_t k = 0; k < count; ++k) {
      size_t i = slot_of(hash_of(k));
      while (slots_[i] != kNone) i = (i + 1) & mask();
      slots_[i] = k;
    }
    if (stats_ != nullptr) stats_->slots = slots_.size();
  }

 private:
  size_t mask() const { return slots_.size() - 1; }
  size_t slot_of(uint64_t h) const { return static_cast<size_t>(h >> (64 - bits_)); }

  RegisterStats *stats_;
  unsigned bits_ = 10;
  std::vector<uint32_t> slots_ = std::vector<uint32_t>(size_t{1} << 10, kNone);
  size_t free_slot_ = 0;
};

template <SignatureHash kHash>
Classes find_classes(const PrefixTree &tree, RegisterStats *stats) {
  Classes classes;
  const uint32_t n = tree.size();
  classes.of_node.assign(n, kNone);

  // Node v, whose count children start at first_child.
  const auto signature_hash = [&](uint32_t v, uint32_t first_child, uint32_t count) -> uint64_t {
    if (kHash == SignatureHash::constant) return 0;
    uint64_t h = mix(0, kHash == SignatureHash::full ? tree.final[v] : 0);
    for (uint32_t c = first_child; c < first_child + count; ++c) {
      h = mix(mix(h, static_cast<uint32_t>(tree.label[c])), classes.of_node[c]);
    }
    return finish(h);
  };
  const auto class_hash = [&](uint32_t k) {
    const uint32_t u = classes.first_node[k];
    return signature_hash(u, classes.first_child[k], tree.child_count(u));
  };
  const auto equivalent = [&](uint32_t k, uint32_t v, uint32_t first_child, uint32_t count) {
    const uint32_t u = classes.first_node[k];
    if (tree.final[u] != tree.final[v]) return false;
    if (tree.child_count(u) != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t cu = classes.first_child[k] + i, cv = first_child + i;
      if (tree.label[cu] != tree.label[cv] || classes.of_node[cu] != classes.of_node[cv]) {
        return false;
      }
    }
    return true;
  };

  Register classes_by_signature(stats);
  uint32_t next_first_child = n;  // node v + 1's first child
  for (uint32_t v = n; v-- > 0;) {
    const uint32_t count = tree.child_count(v);
    const uint32_t first_child = next_first_child - count;
    next_first_child = first_child;
    uint32_t klass =
        classes_by_signature.find(signature_hash(v, first_child, count), [&](uint32_t k) {
          return equivalent(k, v, first_child, count);
        });
    if (klass == kNone) {
      klass = static_cast<uint32_t>(classes.first_node.size());
      uint32_t height = 0;
      for (uint32_t c = first_child; c < first_child + count; ++c) {
        height = std::max(height, classes.height[classes.of_node[c]] + 1);
      }
      classes.first_node.push_back(v);
      classes.first_child.push_back(first_child);
      classes.last_node.push_back(v);
      classes.height.push_back(height);
      classes.max_height = std::max(classes.max_height, height);
      classes_by_signature.insert(klass, klass + 1, class_hash);
    }
    classes.of_node[v] = klass;
    classes.last_node[klass] = v;
  }
  if (stats != nullptr) stats->classes = classes.first_node.size();
  return classes;
}

template <SignatureHash kHash>
std::unique_ptr<fst::StdVectorFst> build(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words, RegisterStats *stats) {
  PrefixTree tree;
  {
    const SpelledWords words = spell_vocabulary(vocabulary, char_map, add_space, space_fst_label);
    *spelled_words = words.size();
    tree = build_tree(words);
  }
  auto lexicon = std::make_unique<fst::StdVectorFst>();
  if (tree.size() == 0) return lexicon;
  Classes classes = find_classes<kHash>(tree, stats);
  const uint32_t num_classes = static_cast<uint32_t>(classes.first_node.size());

  // Each class keeps one node's number, as minimisation leaves it: among the
  // classes of one height, the one holding the largest-numbered node keeps
  // that number, every other class its smallest. The first class met of each
  // height (numbers descending) is the one holding its largest node.
  std::vector<uint32_t> &representative = classes.last_node;
  {
    std::vector<uint8_t> height_seen(size_t{classes.max_height} + 1, 0);
    for (uint32_t k = 0; k < num_classes; ++k) {
      if (height_seen[classes.height[k]]) continue;
      height_seen[classes.height[k]] = 1;
      representative[k] = classes.first_node[k];
    }
  }
  classes.first_node = {};
  classes.first_child = {};
  classes.height = {};

  // States in the order of their representatives' numbers.
  std::vector<uint32_t> state_of_class(num_classes);
  uint32_t states = 0;
  for (uint32_t v = 0; v < tree.size(); ++v) {
    const uint32_t k = classes.of_node[v];
    if (representative[k] == v) state_of_class[k] = states++;
  }

  lexicon->ReserveStates(num_classes);
  lexicon->AddStates(num_classes);
  uint32_t first_child = 1;  // node v's
  for (uint32_t v = 0; v < tree.size(); ++v) {
    const uint32_t count = tree.child_count(v);
    first_child += count;
    const uint32_t k = classes.of_node[v];
    if (representative[k] != v) continue;
    const int state = static_cast<int>(state_of_class[k]);
    if (tree.final[v]) lexicon->SetFinal(state, fst::TropicalWeight::One());
    lexicon->ReserveArcs(state, count);
    for (uint32_t c = first_child - count; c < first_child; ++c) {
      const int next = static_cast<int>(state_of_class[classes.of_node[c]]);
      lexicon->AddArc(state, fst::StdArc(tree.label[c], tree.label[c],
                                         fst::TropicalWeight::One(), next));
    }
  }
  lexicon->SetStart(static_cast<int>(state_of_class[classes.of_node[0]]));
  return lexicon;
}

}  // namespace

std::unique_ptr<fst::StdVectorFst> build_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words) {
  return build<SignatureHash::full>(vocabulary, char_map, add_space, space_fst_label,
                                    spelled_words, nullptr);
}

std::unique_ptr<fst::StdVectorFst> lexicon_builder_testing::build_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words, SignatureHash hash, RegisterStats *stats) {
  switch (hash) {
    case SignatureHash::without_finality:
      return build<SignatureHash::without_finality>(vocabulary, char_map, add_space,
                                                    space_fst_label, spelled_words, stats);
    case SignatureHash::constant:
      return build<SignatureHash::constant>(vocabulary, char_map, add_space, space_fst_label,
                                            spelled_words, stats);
    case SignatureHash::full:
      break;
  }
  return build<SignatureHash::full>(vocabulary, char_map, add_space, space_fst_label,
                                    spelled_words, stats);
}
