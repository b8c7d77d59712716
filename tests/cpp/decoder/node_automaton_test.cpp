// Nodes given another automaton than the one their tree walks: each step they
// take must be the one a sorted matcher over the automaton they were given
// takes, whether their tree got its lexicon by hand or from a decode, and in
// a batch on several threads.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include "ctc_beam_search_decoder.h"
#include "lexicon_builder.h"
#include "lexicon_steps.h"
#include "path_trie.h"
#include "scorer.h"

namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::vector<int>>;

const std::vector<std::string> kAlphabet = {"_", " ", "a", "b", "c", "x"};
constexpr int kLabels = 6;
enum : int { kBlank = 0, kSpace = 1, kA = 2, kB = 3, kC = 4, kX = 5 };

// The scorer whose lexicon (ab abc ac x) the trees walk.
std::unique_ptr<Scorer> word_scorer() {
  return std::make_unique<Scorer>(1.0, 0.0, VANTREL_TEST_DATA "/scorer/lexicon.arpa", kAlphabet);
}

fst::StdVectorFst *lexicon_of(const Scorer &scorer) {
  return static_cast<fst::StdVectorFst *>(scorer.dictionary);
}

// A lexicon over the same alphabet, words closed by the space label as the
// scorer's are (so its final states have no arcs).
std::unique_ptr<fst::StdVectorFst> build_from(const std::vector<std::string> &words) {
  std::unordered_map<std::string, int> char_map;
  for (int id = 0; id < kLabels; ++id) char_map[kAlphabet[id]] = id + 1;
  size_t spelled = 0;
  return build_lexicon(words, char_map, true, kSpace + 1, &spelled);
}

// Many more states than the scorer's lexicon, and words it lacks.
std::unique_ptr<fst::StdVectorFst> larger_lexicon() {
  std::mt19937 rng(31);
  std::vector<std::string> words;
  for (int i = 0; i < 150; ++i) {
    std::string word;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) word += "abcx"[rng() % 4];
    words.push_back(word);
  }
  return build_from(words);
}

// Fewer states than the scorer's lexicon, and a first letter no word of it has.
std::unique_ptr<fst::StdVectorFst> smaller_lexicon() { return build_from({"bc"}); }

struct OtherLexicon {
  const char *name;
  std::unique_ptr<fst::StdVectorFst> (*make)();
};
const OtherLexicon kOtherLexicons[] = {{"larger", larger_lexicon}, {"smaller", smaller_lexicon}};

// What every step must give: a sorted matcher over the automaton the node was given.
class Oracle {
 public:
  explicit Oracle(const fst::StdVectorFst &lexicon)
      : lexicon_(lexicon), matcher_(lexicon, fst::MATCH_INPUT) {}
  int next(int state, int id) {
    matcher_.SetState(state);
    return matcher_.Find(id + 1) ? matcher_.Value().nextstate : fst::kNoStateId;
  }
  bool final(int state) const { return lexicon_.Final(state) != fst::TropicalWeight::Zero(); }
  int start() const { return lexicon_.Start(); }

 private:
  const fst::StdVectorFst &lexicon_;
  fst::SortedMatcher<fst::StdVectorFst> matcher_;
};

struct Tally {
  int accepted = 0, refused = 0;
};

bool has_child(const PathTrie *node, int id) {
  for (const auto &child : node->children()) {
    if (child.first == id) return true;
  }
  return false;
}

// Asks node for every label id it has no child for yet, and the children
// this creates likewise, depth levels deep. Each answer must be the oracle's
// as get_path_trie with reset has it: a label refused at a final state sends
// the node back to the start, where it is tried again.
void expect_steps(PathTrie *node, Oracle &oracle, int depth, Tally &tally) {
  std::vector<PathTrie *> created;
  for (int id = 0; id < kLabels; ++id) {
    if (has_child(node, id)) continue;  // returned as it is, without a step
    int state = node->lexicon_state();
    int expected = oracle.next(state, id);
    if (expected == fst::kNoStateId && oracle.final(state)) {
      state = oracle.start();
      expected = oracle.next(state, id);
    }
    PathTrie *child = node->get_path_trie(id);
    ASSERT_EQ(node->lexicon_state(), state) << "label id " << id;
    if (expected == fst::kNoStateId) {
      ++tally.refused;
      EXPECT_EQ(child, nullptr) << "label id " << id << " from state " << state;
      continue;
    }
    ++tally.accepted;
    ASSERT_NE(child, nullptr) << "label id " << id << " from state " << state;
    ASSERT_EQ(child->lexicon_state(), expected) << "label id " << id << " from state " << state;
    created.push_back(child);
  }
  if (depth > 1) {
    for (PathTrie *child : created) expect_steps(child, oracle, depth - 1, tally);
  }
}

// After a decode: the nodes below node, which was in state when each of them
// was made, are where the oracle's steps put them. The lexicons' final states
// have no arcs, so a final node made its children only after it went back to
// the start. Returns how many there are.
int expect_grown(const PathTrie *node, int state, Oracle &oracle) {
  int grown = 0;
  const int from = oracle.final(state) ? oracle.start() : state;
  for (const auto &[id, child] : node->children()) {
    const int expected = oracle.next(from, id);
    EXPECT_NE(expected, fst::kNoStateId) << "label id " << id << " from state " << from;
    if (expected == fst::kNoStateId) continue;
    const int now = child->lexicon_state();
    EXPECT_TRUE(now == expected || (oracle.final(expected) && now == oracle.start()))
        << "label id " << id << " from state " << from << ": state " << now << ", not "
        << expected;
    grown += 1 + expect_grown(child, expected, oracle);
  }
  return grown;
}

// One frame: a and x begin words of the scorer's lexicon.
const Rows kFirstFrame = {{std::log(0.5), std::log(0.3), std::log(0.2)}};
const Labels kFirstLabels = {{kA, kX, kBlank}};

enum class Tree { by_hand, decoded };

// A root that walks the scorer's lexicon with a and x below it: given by hand
// (set_dictionary and set_matcher: every node shares the matcher), or by a
// decode with the scorer (the nodes step by its table; the root also holds a
// matcher). A tree by hand also spells "ab".
std::unique_ptr<PathTrie> grow_tree(Tree tree, Scorer &scorer) {
  auto root = std::make_unique<PathTrie>();
  fst::StdVectorFst *own = lexicon_of(scorer);
  if (tree == Tree::by_hand) {
    root->set_dictionary(own);
    root->set_matcher(std::make_shared<PathTrie::Matcher>(*own, fst::MATCH_INPUT));
  }
  ctc_beam_search_decoder(kFirstFrame, kFirstLabels, *root, true, 4, kBlank, kSpace, 1.0,
                          tree == Tree::decoded ? &scorer : nullptr);
  if (tree == Tree::by_hand && root->get_path_trie(kA)->get_path_trie(kB) == nullptr) {
    ADD_FAILURE() << "\"ab\" is a word of the scorer's lexicon";
  }
  EXPECT_EQ(root->child_count(), 2u);
  return root;
}

// A root or a leaf child, in a tree by hand or decoded, given a larger or a
// smaller automaton: it and the nodes it makes step by that automaton, the
// other nodes still by the tree's.
TEST(NodeAutomaton, NodeGivenAnotherAutomatonStepsByIt) {
  struct Case {
    const char *name;
    Tree tree;
    bool root_given;
  };
  const Case cases[] = {
      {"child in a tree by hand", Tree::by_hand, false},
      {"root by hand", Tree::by_hand, true},
      {"child in a decoded tree", Tree::decoded, false},
      {"decoded root", Tree::decoded, true},
  };
  auto scorer = word_scorer();
  for (const Case &c : cases) {
    for (const OtherLexicon &other : kOtherLexicons) {
      SCOPED_TRACE(std::string(c.name) + ", " + other.name + " automaton");
      const std::unique_ptr<fst::StdVectorFst> lexicon = other.make();
      auto root = grow_tree(c.tree, *scorer);
      PathTrie *given = c.root_given ? root.get() : root->get_path_trie(kX);
      PathTrie *kept = c.root_given ? root->get_path_trie(kX) : root->get_path_trie(kA);
      given->set_dictionary(lexicon.get());
      ASSERT_EQ(given->lexicon_state(), lexicon->Start());

      Oracle oracle(*lexicon);
      Tally tally;
      expect_steps(given, oracle, 5, tally);
      EXPECT_GT(tally.accepted, 3);
      EXPECT_GT(tally.refused, 3);

      Oracle own(*lexicon_of(*scorer));
      Tally own_tally;
      expect_steps(kept, own, 3, own_tally);
      EXPECT_GT(own_tally.accepted, 0);
    }
  }
}

// Who holds a share of a tree's matcher: nodes made under a step table never
// do; a node given the automaton it already walks keeps its share, and the
// nodes it makes take one; a node given another automaton gives its share up.
TEST(NodeAutomaton, MatcherSharesFollowTheAutomaton) {
  auto scorer = word_scorer();
  fst::StdVectorFst *own = lexicon_of(*scorer);
  const auto larger = larger_lexicon();
  const auto matcher = std::make_shared<PathTrie::Matcher>(*own, fst::MATCH_INPUT);
  {
    SCOPED_TRACE("under a step table");
    PathTrie root;
    root.set_dictionary(own);
    root.set_matcher(matcher);
    root.set_lexicon_steps(LexiconSteps::build(*own));
    Oracle oracle(*own);
    Tally tally;
    expect_steps(&root, oracle, 5, tally);
    EXPECT_GT(tally.accepted, 5);
    EXPECT_EQ(matcher.use_count(), 2);  // the test's and the root's

    PathTrie *a = root.get_path_trie(kA);
    a->set_dictionary(larger.get());
    Oracle other(*larger);
    Tally other_tally;
    expect_steps(a, other, 3, other_tally);
    EXPECT_GT(other_tally.accepted, 3);
    EXPECT_EQ(matcher.use_count(), 2);
  }
  {
    SCOPED_TRACE("without a table");
    PathTrie root;
    root.set_dictionary(own);
    root.set_matcher(matcher);
    PathTrie *a = root.get_path_trie(kA);
    PathTrie *x = root.get_path_trie(kX);
    const long shares = matcher.use_count();
    ASSERT_EQ(shares, 4);

    x->set_dictionary(own);  // back at the start of the automaton it walks
    EXPECT_EQ(matcher.use_count(), shares);
    Oracle oracle(*own);
    Tally tally;
    expect_steps(x, oracle, 4, tally);
    EXPECT_GT(tally.accepted, 3);
    EXPECT_EQ(matcher.use_count(), shares + tally.accepted);

    a->set_dictionary(larger.get());
    EXPECT_EQ(matcher.use_count(), shares + tally.accepted - 1);
    Oracle other(*larger);
    Tally other_tally;
    expect_steps(a, other, 3, other_tally);
    EXPECT_EQ(matcher.use_count(), shares + tally.accepted - 1);
  }
}

// Batch items on several threads, each tree with a leaf child given a larger
// or a smaller automaton: the decode grows that child's subtree by it.
TEST(BatchDecode, ChildGivenAnotherAutomatonStepsByIt) {
  auto scorer = word_scorer();
  const int items = 8;
  std::vector<std::unique_ptr<fst::StdVectorFst>> lexicons;
  std::vector<std::unique_ptr<PathTrie>> trees;
  std::vector<PathTrie *> roots, given;
  std::vector<Rows> probs(items);
  std::vector<Labels> labels(items);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> weight(0.05, 1.0);
  for (int i = 0; i < items; ++i) {
    lexicons.push_back(kOtherLexicons[i / 2 % 2].make());
    trees.push_back(grow_tree(i % 2 == 0 ? Tree::by_hand : Tree::decoded, *scorer));
    roots.push_back(trees.back().get());
    given.push_back(roots.back()->get_path_trie(kX));
    given.back()->set_dictionary(lexicons.back().get());
    // Every label in every frame, the blank most likely.
    for (int t = 0; t < 10; ++t) {
      std::vector<double> w(kLabels);
      double sum = 0;
      for (double &v : w) sum += v = weight(rng);
      w[kBlank] += sum;
      sum += sum;
      std::vector<double> row;
      std::vector<int> ids;
      for (int id = 0; id < kLabels; ++id) {
        row.push_back(std::log(w[id] / sum));
        ids.push_back(id);
      }
      probs[i].push_back(row);
      labels[i].push_back(ids);
    }
  }
  const auto results = ctc_beam_search_decoder_batch(
      probs, labels, roots, std::vector<bool>(items, false), 64, 4, kBlank, kSpace, 1.0);
  ASSERT_EQ(results.size(), static_cast<size_t>(items));
  for (int i = 0; i < items; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    Oracle oracle(*lexicons[i]);
    EXPECT_EQ(given[i]->lexicon_state(), lexicons[i]->Start());
    EXPECT_GT(expect_grown(given[i], lexicons[i]->Start(), oracle), 5);
  }
}

}  // namespace
