// The lexicon step table against the sorted matcher it stands in for, and the
// scorer and tree that carry it.
#include "lexicon_steps.h"

#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include "ctc_beam_search_decoder.h"
#include "path_trie.h"
#include "scorer.h"

namespace {

// The inlined bit count against counting bit by bit, on the extremes and on
// random words of every density.
TEST(LexiconSteps, CountBits) {
  const auto slow = [](uint64_t x) {
    int n = 0;
    for (; x != 0; x >>= 1) n += static_cast<int>(x & 1);
    return n;
  };
  std::vector<uint64_t> words = {0, 1, ~uint64_t{0}, uint64_t{1} << 63, 0x8000000000000001ULL,
                                 0x5555555555555555ULL, 0xAAAAAAAAAAAAAAAAULL};
  std::mt19937_64 rng(16);
  for (int i = 0; i < 1000; ++i) words.push_back(rng() & rng() & (i % 2 ? rng() : ~uint64_t{0}));
  for (uint64_t x : words) ASSERT_EQ(count_bits(x), slow(x)) << std::hex << x;
}

// A random deterministic acceptor with sorted arcs whose automaton labels run
// from 1 to max_label.
fst::StdVectorFst random_automaton(unsigned seed, int states, int max_label, int max_arcs) {
  std::mt19937 rng(seed);
  fst::StdVectorFst f;
  for (int s = 0; s < states; ++s) f.AddState();
  f.SetStart(0);
  for (int s = 0; s < states; ++s) {
    std::set<int> labels;
    const int arcs = rng() % (max_arcs + 1);
    while (static_cast<int>(labels.size()) < arcs) labels.insert(1 + rng() % max_label);
    if (s == 0) labels.insert(max_label);  // the largest label occurs
    for (int label : labels) {
      f.AddArc(s, fst::StdArc(label, label, fst::TropicalWeight::One(), rng() % states));
    }
    if (rng() % 3 == 0) f.SetFinal(s, fst::TropicalWeight::One());
  }
  return f;
}

// Every state against every label id the tree could ask for.
void expect_same_steps(const fst::StdVectorFst &f, int max_label) {
  const auto steps = LexiconSteps::build(f);
  ASSERT_NE(steps, nullptr);
  ASSERT_EQ(steps->num_states(), static_cast<size_t>(f.NumStates()));
  fst::SortedMatcher<fst::StdVectorFst> matcher(f, fst::MATCH_INPUT);
  std::vector<int> ids = {-3, -2, -1, max_label, max_label + 1, 64, 63, 62, INT_MAX - 1};
  for (int id = 0; id < max_label; ++id) ids.push_back(id);
  for (int s = 0; s < f.NumStates(); ++s) {
    for (int id : ids) {
      matcher.SetState(s);
      const int expected = matcher.Find(id + 1) ? matcher.Value().nextstate : fst::kNoStateId;
      ASSERT_EQ(steps->next(s, id), expected) << "state " << s << " label id " << id;
    }
  }
}

TEST(LexiconSteps, AgreeWithTheMatcher) {
  // Alphabets that fit the bit sets (up to label id 62) and ones that do not.
  struct Case {
    int states, max_label, max_arcs;
  };
  const Case cases[] = {{1, 1, 1}, {40, 29, 6}, {30, 63, 10}, {30, 64, 10}, {25, 3000, 40}};
  unsigned seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE("max label " + std::to_string(c.max_label));
    expect_same_steps(random_automaton(seed++, c.states, c.max_label, c.max_arcs), c.max_label);
  }
}

TEST(LexiconSteps, LeavesOtherAutomataToTheMatcher) {
  fst::StdVectorFst epsilon;
  epsilon.AddState();
  epsilon.AddState();
  epsilon.SetStart(0);
  epsilon.AddArc(0, fst::StdArc(0, 0, fst::TropicalWeight::One(), 1));
  EXPECT_EQ(LexiconSteps::build(epsilon), nullptr);

  fst::StdVectorFst repeated = random_automaton(3, 2, 5, 0);
  repeated.AddArc(1, fst::StdArc(2, 2, fst::TropicalWeight::One(), 0));
  repeated.AddArc(1, fst::StdArc(2, 2, fst::TropicalWeight::One(), 1));
  EXPECT_EQ(LexiconSteps::build(repeated), nullptr);

  fst::StdVectorFst empty;
  const auto none = LexiconSteps::build(empty);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->num_states(), 0u);
}

// The table follows the scorer's automaton through replacements and is
// withheld once `dictionary` is assigned behind the scorer's back.
TEST(LexiconSteps, FollowTheScorersLexicon) {
  const std::string data = VANTREL_TEST_DATA "/scorer/";
  const std::vector<std::string> alphabet = {"_", " ", "a", "b", "c", "x"};
  Scorer words(1.0, 0.0, data + "lexicon.arpa", alphabet);
  Scorer other(1.0, 0.0, data + "words.arpa", alphabet);
  ASSERT_NE(words.lexicon_steps(), nullptr);
  const auto *lexicon = static_cast<const fst::StdVectorFst *>(words.dictionary);
  expect_same_steps(*lexicon, static_cast<int>(alphabet.size()));

  words.replace_dictionary(other.dictionary);
  ASSERT_NE(words.lexicon_steps(), nullptr);
  EXPECT_NE(words.lexicon_steps(), other.lexicon_steps());
  expect_same_steps(*static_cast<const fst::StdVectorFst *>(words.dictionary),
                    static_cast<int>(alphabet.size()));
  words.replace_dictionary(nullptr);
  EXPECT_EQ(words.lexicon_steps(), nullptr);

  void *own = other.dictionary;
  other.dictionary = words.dictionary;  // bypasses the scorer
  EXPECT_EQ(other.lexicon_steps(), nullptr);
  other.dictionary = own;
  EXPECT_NE(other.lexicon_steps(), nullptr);
}

// A root given another automaton drops the table of the previous one, and
// stepping through the matcher then gives the new automaton's answers.
TEST(LexiconSteps, NewAutomatonOnARootDropsTheTable) {
  const fst::StdVectorFst first = random_automaton(8, 5, 6, 0);  // only the start's label 6
  fst::StdVectorFst second = random_automaton(9, 3, 6, 0);
  second.DeleteArcs(0);
  second.AddArc(0, fst::StdArc(2, 2, fst::TropicalWeight::One(), 1));
  PathTrie root;
  root.set_dictionary(const_cast<fst::StdVectorFst *>(&first));
  root.set_matcher(std::make_shared<PathTrie::Matcher>(first, fst::MATCH_INPUT));
  root.set_lexicon_steps(LexiconSteps::build(first));
  EXPECT_EQ(root.get_path_trie(1), nullptr);
  EXPECT_NE(root.get_path_trie(5), nullptr);  // automaton label 6

  root.set_dictionary(&second);
  root.set_matcher(std::make_shared<PathTrie::Matcher>(second, fst::MATCH_INPUT));
  EXPECT_EQ(root.get_path_trie(4), nullptr);
  EXPECT_NE(root.get_path_trie(1), nullptr);  // automaton label 2
}

// From node, whose lexicon state is not final (so a refusal changes nothing),
// every label id of the alphabet: a child in the state a matcher over lexicon
// gives, null where it refuses the label.
void expect_steps_as_the_matcher(PathTrie *node, const fst::StdVectorFst &lexicon,
                                 int alphabet_size) {
  const int state = node->lexicon_state();
  ASSERT_EQ(lexicon.Final(state), fst::TropicalWeight::Zero());
  fst::SortedMatcher<fst::StdVectorFst> matcher(lexicon, fst::MATCH_INPUT);
  int accepted = 0;
  for (int id = 0; id < alphabet_size; ++id) {
    matcher.SetState(state);
    const int expected = matcher.Find(id + 1) ? matcher.Value().nextstate : fst::kNoStateId;
    PathTrie *child = node->get_path_trie(id);
    if (expected == fst::kNoStateId) {
      EXPECT_EQ(child, nullptr) << "label id " << id;
      continue;
    }
    ++accepted;
    ASSERT_NE(child, nullptr) << "label id " << id;
    EXPECT_EQ(child->lexicon_state(), expected) << "label id " << id;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(node->lexicon_state(), state);
}

// Nodes a decode creates under the scorer's step table hold no matcher. One
// given the lexicon by hand afterwards (set_dictionary drops its table), or
// left without its table, still steps as the matcher would, and so do the
// nodes it creates; so does a root given only the automaton.
TEST(LexiconSteps, NodeGivenTheLexiconByHandSteps) {
  const std::string data = VANTREL_TEST_DATA "/scorer/";
  const std::vector<std::string> alphabet = {"_", " ", "a", "b", "c", "x"};
  enum : int { A = 2, X = 5 };
  const int size = static_cast<int>(alphabet.size());
  Scorer scorer(1.0, 0.0, data + "lexicon.arpa", alphabet);  // ab abc ac x
  ASSERT_NE(scorer.lexicon_steps(), nullptr);
  auto *lexicon = static_cast<fst::StdVectorFst *>(scorer.dictionary);
  const std::vector<std::vector<double>> frame = {{std::log(0.5), std::log(0.3), std::log(0.2)}};
  const std::vector<std::vector<int>> labels = {{A, X, 0}};
  {
    SCOPED_TRACE("set_dictionary on a child");
    PathTrie root;
    ctc_beam_search_decoder(frame, labels, root, true, 4, 0, 1, 0.999, &scorer);
    ASSERT_EQ(root.child_count(), 2u);
    PathTrie *child = root.get_path_trie(A);
    child->set_dictionary(lexicon);  // back at the start: a and x begin words
    ASSERT_EQ(child->lexicon_state(), lexicon->Start());
    expect_steps_as_the_matcher(child, *lexicon, size);
    PathTrie *grandchild = child->get_path_trie(A);
    ASSERT_NE(grandchild, nullptr);
    expect_steps_as_the_matcher(grandchild, *lexicon, size);  // b and c
  }
  {
    SCOPED_TRACE("a child without its table");
    PathTrie root;
    ctc_beam_search_decoder(frame, labels, root, true, 4, 0, 1, 0.999, &scorer);
    PathTrie *child = root.get_path_trie(A);
    child->set_lexicon_steps(nullptr);
    expect_steps_as_the_matcher(child, *lexicon, size);  // b and c from "a"
  }
  {
    SCOPED_TRACE("a root given only the automaton");
    PathTrie root;
    root.set_dictionary(lexicon);
    expect_steps_as_the_matcher(&root, *lexicon, size);
  }
}

}  // namespace
