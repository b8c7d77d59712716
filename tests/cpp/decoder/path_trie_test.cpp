#include "path_trie.h"
#include "ctc_beam_search_decoder.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// root -> 1 -> 2 -> 3, with 2 playing the space label where a test needs one.
struct Chain {
  PathTrie root;
  PathTrie *n1, *n2, *n3;
  Chain() {
    n1 = root.get_path_trie(1);
    n2 = n1->get_path_trie(2);
    n3 = n2->get_path_trie(3);
  }
};

TEST(LogSumExp, FloorAndDoubling) {
  EXPECT_EQ(log_sum_exp(num_min, -2.5f), -2.5f);
  EXPECT_EQ(log_sum_exp(-2.5f, num_min), -2.5f);
  EXPECT_EQ(log_sum_exp(-std::numeric_limits<float>::infinity(), -2.5f), -2.5f);  // below the floor
  const float x = -1.25f;
  EXPECT_EQ(log_sum_exp(x, x), x + std::log(2.0f));
  EXPECT_NEAR(log_sum_exp(std::log(0.25f), std::log(0.5f)), std::log(0.75), 1e-6);
}

TEST(PathTrie, NewRootIsEmptyAtLogZero) {
  PathTrie root;
  EXPECT_TRUE(root.is_empty());
  EXPECT_EQ(root.character, -1);
  EXPECT_EQ(root.parent, nullptr);
  for (float v : {root.log_prob_b_prev, root.log_prob_nb_prev, root.log_prob_b_cur,
                  root.log_prob_nb_cur, root.score}) {
    EXPECT_EQ(v, -3.4028235e38f);
  }
  std::vector<int> out;
  EXPECT_EQ(root.get_path_vec(out), &root);
  EXPECT_TRUE(out.empty());
}

TEST(PathTrie, GetPathVecStopsAtStopRootOrLimit) {
  Chain c;
  struct Case {
    PathTrie *from;
    int stop;
    size_t max_steps;
    std::vector<int> labels;
    PathTrie *stopped_at;
  };
  const size_t no_limit = std::numeric_limits<size_t>::max();
  const Case cases[] = {
      {c.n3, -1, no_limit, {1, 2, 3}, &c.root},
      {c.n3, 2, no_limit, {3}, c.n2},
      {c.n3, 2, 1, {3}, c.n2},
      {c.n3, -1, 1, {3}, c.n2},
      {c.n2, 2, 1, {}, c.n2},  // a node carrying the stop label returns itself
      {c.n3, -1, 0, {}, c.n3},
      {c.n3, -1, 2, {2, 3}, c.n1},
  };
  for (const Case &k : cases) {
    std::vector<int> out;
    EXPECT_EQ(k.from->get_path_vec(out, k.stop, k.max_steps), k.stopped_at);
    EXPECT_EQ(out, k.labels);
  }
  std::vector<int> out;
  EXPECT_EQ(c.n3->get_path_vec(out), &c.root);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
}

// Children are found again by label whatever the label's size or sign, and
// a removed child's label is free for a new child; children keep their order.
TEST(PathTrie, ChildrenFoundByLabelAfterRemovals) {
  PathTrie root;
  const int labels[] = {5, 0, 62, 63, 64, 5000, -1, 61};
  std::vector<PathTrie *> first;
  for (int label : labels) first.push_back(root.get_path_trie(label));
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(root.get_path_trie(labels[i]), first[i]) << labels[i];
    EXPECT_EQ(root.children()[i].first, labels[i]);
  }
  EXPECT_EQ(root.child_count(), first.size());
  for (size_t i : {0u, 3u, 5u}) first[i]->remove();  // childless: deleted
  for (size_t i : {1u, 2u, 4u, 6u, 7u}) EXPECT_EQ(root.get_path_trie(labels[i]), first[i]);
  for (size_t i : {0u, 3u, 5u}) {
    PathTrie *again = root.get_path_trie(labels[i]);
    EXPECT_EQ(again->character, labels[i]);
    EXPECT_EQ(root.children().back().second, again);
    EXPECT_EQ(root.get_path_trie(labels[i]), again);
  }
  EXPECT_EQ(root.child_count(), first.size());
}

TEST(PathTrie, WalksEndAtTheNodeWithoutAParent) {
  // A root whose label was overwritten still ends every walk, unread.
  Chain c;
  c.root.character = 7;
  for (int stop : {-1, 4}) {
    std::vector<int> out;
    EXPECT_EQ(c.n3->get_path_vec(out, stop), &c.root);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
  }
  std::vector<int> out;
  EXPECT_EQ(c.root.get_path_vec(out), &c.root);
  EXPECT_TRUE(out.empty());
}

TEST(PathTrie, ExistingChildIsRevivedAtLogZeroKeepingScore) {
  Chain c;
  c.n1->score = -4.0f;
  c.n1->log_prob_nb_prev = -3.0f;
  c.n1->remove();  // has a child: stays in the tree, out of the beam
  EXPECT_FALSE(c.n1->live());
  EXPECT_EQ(c.root.child_count(), 1u);
  PathTrie *again = c.root.get_path_trie(1);
  EXPECT_EQ(again, c.n1);
  EXPECT_TRUE(again->live());
  EXPECT_EQ(again->log_prob_nb_prev, num_min);
  EXPECT_EQ(again->score, -4.0f);
}

TEST(PathTrie, IterateToVecCompletesLiveNodesInPreOrder) {
  PathTrie root;
  PathTrie *a = root.get_path_trie(1);
  PathTrie *ab = a->get_path_trie(2);
  PathTrie *ac = a->get_path_trie(3);
  PathTrie *d = root.get_path_trie(4);
  ab->log_prob_b_cur = std::log(0.25f);
  ab->log_prob_nb_cur = std::log(0.5f);
  root.remove();  // a root leaves the beam but is never deleted
  a->remove();
  root.score = 7.0f;

  std::vector<PathTrie *> only;
  root.iterate_to_vec_only(only);
  EXPECT_EQ(only, (std::vector<PathTrie *>{ab, ac, d}));
  EXPECT_EQ(ab->score, num_min);  // nothing changed yet

  std::vector<PathTrie *> nodes;
  root.iterate_to_vec(nodes);
  EXPECT_EQ(nodes, (std::vector<PathTrie *>{ab, ac, d}));
  EXPECT_EQ(root.score, 7.0f);
  EXPECT_EQ(ab->log_prob_b_prev, std::log(0.25f));
  EXPECT_EQ(ab->log_prob_nb_prev, std::log(0.5f));
  EXPECT_EQ(ab->log_prob_b_cur, num_min);
  EXPECT_EQ(ab->log_prob_nb_cur, num_min);
  EXPECT_EQ(ab->score, log_sum_exp(std::log(0.25f), std::log(0.5f)));
  EXPECT_EQ(ac->score, num_min);
}

TEST(PathTrie, RemoveCascadesThroughAncestorsOutOfTheBeam) {
  {  // leaf under a parent that left the beam and has no other child: both go
    Chain c;
    c.n2->remove();
    c.n1->remove();
    c.n3->remove();
    EXPECT_EQ(c.root.child_count(), 0u);
  }
  {  // leaf under a live parent: only the leaf goes
    Chain c;
    c.n3->remove();
    EXPECT_EQ(c.n2->child_count(), 0u);
    EXPECT_TRUE(c.n2->live());
  }
  {  // node with children: only leaves the beam
    Chain c;
    c.n2->remove();
    EXPECT_FALSE(c.n2->live());
    EXPECT_EQ(c.n1->child_count(), 1u);
  }
  {  // the cascade stops at a root, which its creator still owns
    Chain c;
    c.root.remove();
    c.n1->remove();
    c.n2->remove();
    c.n3->remove();
    EXPECT_EQ(c.root.child_count(), 0u);
    EXPECT_FALSE(c.root.live());
  }
}

TEST(PathTrie, DeepTreeIsDestroyedWithoutRecursion) {
  auto root = std::make_unique<PathTrie>();
  PathTrie *node = root.get();
  for (int i = 0; i < 200000; ++i) node = node->get_path_trie(i % 7);
  std::vector<PathTrie *> nodes;
  root->iterate_to_vec(nodes);
  EXPECT_EQ(nodes.size(), 200001u);
  root.reset();
}

// Lexicon over alphabet {0 blank, 1 space, 2 a, 3 b, 4 c} accepting "ab " and
// "ac " (automaton labels are label id + 1).
std::unique_ptr<fst::StdVectorFst> small_lexicon() {
  auto lexicon = std::make_unique<fst::StdVectorFst>();
  for (int i = 0; i < 4; ++i) lexicon->AddState();
  lexicon->SetStart(0);
  lexicon->AddArc(0, fst::StdArc(3, 3, 0, 1));
  lexicon->AddArc(1, fst::StdArc(4, 4, 0, 2));
  lexicon->AddArc(1, fst::StdArc(5, 5, 0, 2));
  lexicon->AddArc(2, fst::StdArc(2, 2, 0, 3));
  lexicon->SetFinal(3, fst::TropicalWeight::One());
  return lexicon;
}

struct LexiconTree {
  PathTrie root;
  LexiconTree(std::unique_ptr<fst::StdVectorFst> lexicon) {
    fst::StdVectorFst *raw = lexicon.get();
    root.adopt_dictionary(std::move(lexicon));
    root.set_dictionary(raw);
    root.set_matcher(std::make_shared<PathTrie::Matcher>(*raw, fst::MATCH_INPUT));
  }
  PathTrie *spell(std::initializer_list<int> labels) {
    PathTrie *node = &root;
    for (int label : labels) node = node->get_path_trie(label);
    return node;
  }
};

TEST(PathTrieLexicon, RefusesLabelsOutsideTheVocabulary) {
  LexiconTree t(small_lexicon());
  EXPECT_EQ(t.root.get_path_trie(3), nullptr);  // no word begins with b
  EXPECT_EQ(t.root.lexicon_state(), 0);
  PathTrie *a = t.root.get_path_trie(2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->lexicon_state(), 1);
  EXPECT_EQ(a->get_path_trie(2), nullptr);  // refused at a non-final state: nothing changes
  EXPECT_EQ(a->lexicon_state(), 1);
  // An existing child is returned without asking the lexicon.
  EXPECT_EQ(t.root.get_path_trie(2), a);
}

TEST(PathTrieLexicon, NextWordStartsRightAfterACompletedWord) {
  LexiconTree t(small_lexicon());
  PathTrie *word = t.spell({2, 3, 1});
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->lexicon_state(), 3);
  PathTrie *next = word->get_path_trie(2);  // 'a' begins a word: accepted at once
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->lexicon_state(), 1);

  PathTrie *other = t.spell({2, 4, 1});
  EXPECT_EQ(other->get_path_trie(4), nullptr);  // 'c' begins no word
  EXPECT_EQ(other->lexicon_state(), 0);         // but the prefix is back at the start
}

TEST(PathTrieLexicon, WithoutResetAFinalStateRefusesEverything) {
  LexiconTree t(small_lexicon());
  PathTrie *word = t.spell({2, 3, 1});
  EXPECT_EQ(word->get_path_trie(2, false), nullptr);
  EXPECT_EQ(word->get_path_trie(2, false), nullptr);
  EXPECT_EQ(word->lexicon_state(), 3);
}

TEST(PathTrieLexicon, LexiconWithoutStatesRefusesEveryLabel) {
  LexiconTree t(std::make_unique<fst::StdVectorFst>());
  for (int label = -1; label < 5; ++label) EXPECT_EQ(t.root.get_path_trie(label), nullptr);
  EXPECT_EQ(t.root.child_count(), 0u);
}

TEST(PathTrieLexicon, CopiesAttachedAtEveryStartLiveWithTheRoot) {
  auto lexicon = small_lexicon();
  auto root = std::make_unique<LexiconTree>(std::unique_ptr<fst::StdVectorFst>(lexicon->Copy(true)));
  PathTrie *old_word = root->spell({2, 3});
  // A second start attaches a fresh copy; nodes created before keep the first.
  fst::StdVectorFst *second = lexicon->Copy(true);
  root->root.adopt_dictionary(std::unique_ptr<fst::StdVectorFst>(second));
  root->root.set_dictionary(second);
  root->root.set_matcher(std::make_shared<PathTrie::Matcher>(*second, fst::MATCH_INPUT));
  lexicon.reset();  // the scorer's automaton may go away first
  ASSERT_NE(old_word->get_path_trie(1), nullptr);
  ASSERT_NE(root->spell({2, 4, 1}), nullptr);
  root.reset();  // sanitizers check that nothing leaks or dangles
}

}  // namespace

namespace {

// The plain recursive pre-order walk that the chain-skipping walk must match.
void live_in_pre_order(PathTrie *node, std::vector<PathTrie *> &out) {
  if (node->live()) out.push_back(node);
  for (const auto &child : node->children()) live_in_pre_order(child.second, out);
}

TEST(PathTrie, GatheringMatchesPlainPreOrderAcrossPruningAndMisuse) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  PathTrie root;
  int misuses = 0;
  for (int chunk = 0; chunk < 30; ++chunk) {
    std::vector<std::vector<double>> probs(40);
    std::vector<std::vector<int>> labels(40);
    for (int t = 0; t < 40; ++t) {
      for (int k = 0; k < 5; ++k) {
        labels[t].push_back(k == 0 && u(rng) < 0.5 ? 0 : 1 + int(u(rng) * 5));
        probs[t].push_back(std::log(0.05 + u(rng)));
      }
    }
    ctc_beam_search_decoder(probs, labels, root, chunk == 0, 12, 0, -1, 10.0);
    std::vector<PathTrie *> expected, got;
    live_in_pre_order(&root, expected);
    root.iterate_to_vec_only(got);
    ASSERT_EQ(got, expected) << "chunk " << chunk;
    // Nothing outlives the beam: every node lies on the path of a live prefix.
    std::set<PathTrie *> on_paths;
    for (PathTrie *node : got)
      for (PathTrie *n = node; n != nullptr && on_paths.insert(n).second; n = n->parent) {
      }
    on_paths.insert(&root);
    EXPECT_EQ(root.subtree_size(), on_paths.size()) << "chunk " << chunk;
    if (chunk % 5 == 4) {
      // Extending a node inside a run that is out of the beam (possible from
      // Python) must not leave stale shortcuts behind.
      root.iterate_to_vec_only(got);  // shortcuts over the runs as they are now
      std::vector<PathTrie *> all{&root};
      for (size_t i = 0; i < all.size(); ++i)
        for (const auto &child : all[i]->children()) all.push_back(child.second);
      for (PathTrie *node : all) {
        PathTrie *up = node->parent;
        if (!node->live() && node->child_count() == 1 && up != nullptr && !up->is_empty() &&
            !up->live() && up->child_count() == 1) {
          node->get_path_trie(7);
          ++misuses;
          break;
        }
      }
    }
  }
  EXPECT_GT(misuses, 0);
}

}  // namespace

namespace {

TEST(PathTrie, RemoveUnlinksANodeWhoseLabelWasReassigned) {
  PathTrie root;
  PathTrie *child = root.get_path_trie(3);
  root.get_path_trie(4);
  child->character = 4;  // the binding lets callers write this field
  child->remove();
  ASSERT_EQ(root.child_count(), 1u);
  EXPECT_EQ(root.children()[0].first, 4);
}

}  // namespace

namespace {

// remove's record of what it deleted, at each end of the cascade: exactly the
// nodes freed, the node first and then its ancestors, never a node that keeps
// children and never a root; what the record held before stays.
TEST(PathTrie, RemoveRecordsExactlyTheNodesItDeleted) {
  using Record = std::vector<const PathTrie *>;
  const PathTrie *kEarlier = nullptr;  // an entry already in the record
  {  // a node with children is not deleted
    Chain c;
    Record deleted{kEarlier};
    c.n2->remove(PathTrie::thread_pool(), &deleted);
    EXPECT_EQ(deleted, Record({kEarlier}));
    EXPECT_FALSE(c.n2->live());
  }
  {  // a leaf under a live parent: the leaf alone
    Chain c;
    Record deleted{kEarlier};
    const PathTrie *leaf = c.n3;
    c.n3->remove(PathTrie::thread_pool(), &deleted);
    EXPECT_EQ(deleted, Record({kEarlier, leaf}));
    EXPECT_EQ(c.n2->child_count(), 0u);
  }
  {  // the cascade up to a live ancestor, the leaf first
    Chain c;
    c.n2->remove();
    Record deleted;
    const PathTrie *n2 = c.n2, *n3 = c.n3;
    c.n3->remove(PathTrie::thread_pool(), &deleted);
    EXPECT_EQ(deleted, Record({n3, n2}));
    EXPECT_TRUE(c.n1->live());
    EXPECT_EQ(c.n1->child_count(), 0u);
  }
  {  // the cascade stops at an ancestor that keeps another child
    Chain c;
    PathTrie *other = c.n1->get_path_trie(5);
    c.n1->remove();
    c.n2->remove();
    Record deleted;
    const PathTrie *n2 = c.n2, *n3 = c.n3;
    c.n3->remove(PathTrie::thread_pool(), &deleted);
    EXPECT_EQ(deleted, Record({n3, n2}));
    ASSERT_EQ(c.n1->child_count(), 1u);
    EXPECT_EQ(c.n1->children()[0].second, other);
  }
  {  // up to a root out of the beam: every node but the root
    Chain c;
    c.root.remove();
    c.n1->remove();
    c.n2->remove();
    Record deleted;
    const PathTrie *n1 = c.n1, *n2 = c.n2, *n3 = c.n3;
    c.n3->remove(PathTrie::thread_pool(), &deleted);
    EXPECT_EQ(deleted, Record({n3, n2, n1}));
    EXPECT_EQ(c.root.child_count(), 0u);
  }
  {  // a root removed: out of the beam, nothing deleted
    PathTrie root;
    Record deleted;
    root.remove(PathTrie::thread_pool(), &deleted);
    EXPECT_TRUE(deleted.empty());
    EXPECT_FALSE(root.live());
  }
}

// The root's label records at their boundaries: only labels of nodes count,
// every negative one marks the tree (-1 too: it reads as a root), both records
// only grow.
TEST(PathTrie, RootRecordsLabelsAtTheirBoundaries) {
  PathTrie root;
  EXPECT_EQ(root.largest_label(), -1);
  EXPECT_FALSE(root.held_negative_label());
  root.note_label(0);
  EXPECT_EQ(root.largest_label(), 0);
  EXPECT_FALSE(root.held_negative_label());
  root.note_label(std::numeric_limits<int>::max());
  root.note_label(3);
  EXPECT_EQ(root.largest_label(), std::numeric_limits<int>::max());
  EXPECT_FALSE(root.held_negative_label());
  for (int negative : {-1, std::numeric_limits<int>::min()}) {
    PathTrie other;
    other.note_label(negative);
    EXPECT_TRUE(other.held_negative_label()) << negative;
    EXPECT_EQ(other.largest_label(), -1) << negative;
  }
}

}  // namespace
