// Decoder runs in which the language model, the lexicon or a hot word decides
// the winner. Frames are hand-made so each expected score can be added up by hand.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ctc_beam_search_decoder.h"
#include "hotwords.h"
#include "path_trie.h"
#include "scorer.h"
#include "tree_snapshot.h"

namespace {

using Labels = std::vector<int>;
using Result = std::vector<std::pair<double, std::vector<int>>>;

const std::string kData = VANTREL_TEST_DATA "/scorer/";
const std::vector<std::string> kLetters = {"_", " ", "a", "b", "c", "d", "e", "h", "t"};
enum : int { BLANK, SPACE, A, B, C, D, E, H, T };

// One frame: (label, probability) candidates, most probable first.
using Frame = std::vector<std::pair<int, double>>;

// Each frame's candidates sum below 1, so a mass cutoff of 1.0 takes them all.
Result decode(const std::vector<Frame> &frames, Scorer *lm, HotWordsScorer *hot,
              int space_label = -1, size_t beam = 8) {
  std::vector<std::vector<double>> log_probs;
  std::vector<std::vector<int>> labels;
  for (const Frame &f : frames) {
    log_probs.emplace_back();
    labels.emplace_back();
    for (const auto &c : f) {
      labels.back().push_back(c.first);
      log_probs.back().push_back(std::log(c.second));
    }
  }
  PathTrie root;
  return ctc_beam_search_decoder(log_probs, labels, root, true, beam, BLANK, space_label, 1.0,
                                 lm, hot);
}

float lnf(double p) { return static_cast<float>(std::log(p)); }

TEST(ScorerDecode, CharacterModelChangesTheWinner) {
  const std::vector<Frame> frames = {{{A, 1.0}}, {{C, 0.5}, {B, 0.4}}};
  EXPECT_EQ(decode(frames, nullptr, nullptr).front().second, (Labels{A, C}));

  Scorer lm(1.0, 0.0, kData + "chars.arpa", kLetters);
  const Result result = decode(frames, &lm, nullptr);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(result.front().second, (Labels{A, B}));
  // a: p(a | <s>) = -0.2; then b: ln 0.4 + p(b | <s> a) = -0.05.
  EXPECT_NEAR(result.front().first, (-0.2f + lnf(0.4)) + -0.05f, 1e-5);
  // c after "<s> a" backs off: p(a c) + bo(<s> a) = -1.6.
  ASSERT_GE(result.size(), 2u);
  EXPECT_EQ(result[1].second, (Labels{A, C}));
  EXPECT_NEAR(result[1].first, (-0.2f + lnf(0.5)) + (-1.5f + -0.1f), 1e-5);
}

TEST(ScorerDecode, BetaIsAddedWithEveryTerm) {
  const std::vector<Frame> frames = {{{A, 1.0}}, {{B, 1.0}}};
  Scorer lm(0.5, 2.0, kData + "chars.arpa", kLetters);
  const Result result = decode(frames, &lm, nullptr);
  EXPECT_EQ(result.front().second, (Labels{A, B}));
  EXPECT_NEAR(result.front().first, (0.5 * -0.2 + 2.0) + (0.5 * -0.05 + 2.0), 1e-5);
}

TEST(ScorerDecode, CharacterHotWordChangesTheWinner) {
  const std::vector<Frame> frames = {{{A, 1.0}}, {{C, 0.5}, {B, 0.4}}};
  HotWordsScorer hot({{"ab", 1.0f}}, kLetters);
  const Result result = decode(frames, nullptr, &hot);
  EXPECT_EQ(result.front().second, (Labels{A, B}));
  EXPECT_NEAR(result.front().first, lnf(0.4) + 1.0f, 1e-5);
  // An empty table is no hot-word scorer at all.
  HotWordsScorer empty({}, kLetters);
  EXPECT_EQ(decode(frames, nullptr, &empty), decode(frames, nullptr, nullptr));
}

// words.arpa: p(cat | <s>) = -0.5, p(cab | <s>) = -2.2; vocabulary cat cab at tab.
const std::vector<Frame> kCabOrCat = {
    {{C, 1.0}}, {{A, 1.0}}, {{B, 0.5}, {T, 0.4}}, {{SPACE, 1.0}}};

TEST(ScorerDecode, WordModelScoresAtTheSpace) {
  EXPECT_EQ(decode(kCabOrCat, nullptr, nullptr, SPACE).front().second,
            (Labels{C, A, B, SPACE}));
  Scorer lm(1.0, 0.0, kData + "words.arpa", kLetters);
  const Result result = decode(kCabOrCat, &lm, nullptr, SPACE);
  EXPECT_EQ(result.front().second, (Labels{C, A, T, SPACE}));
  EXPECT_NEAR(result.front().first, lnf(0.4) + -0.5f, 1e-5);
  // Without a space label a word model scores no word end.
  const Result unscored = decode(kCabOrCat, &lm, nullptr);
  EXPECT_EQ(unscored.front().second, (Labels{C, A, B, SPACE}));
  EXPECT_NEAR(unscored.front().first, lnf(0.5), 1e-5);
}

TEST(ScorerDecode, WordHotWordChangesTheWinner) {
  HotWordsScorer hot({{"cat", 3.0f}}, kLetters, 2, SPACE, false);
  const std::vector<Frame> frames = {
      {{C, 1.0}}, {{A, 1.0}}, {{B, 0.5}, {T, 0.4}}, {{SPACE, 1.0}}};
  const Result result = decode(frames, nullptr, &hot, SPACE);
  EXPECT_EQ(result.front().second, (Labels{C, A, T, SPACE}));
  // Word mode scores the prefix being extended: only the space follows a whole "cat".
  EXPECT_NEAR(result.front().first, lnf(0.4) + 3.0f, 1e-5);
}

TEST(ScorerDecode, LexiconConfinesPrefixesToWords) {
  Scorer lm(1.0, 0.0, kData + "words.arpa", kLetters);
  // No vocabulary word begins with b.
  const Result first = decode({{{B, 0.6}, {C, 0.4}}}, &lm, nullptr, SPACE);
  ASSERT_FALSE(first.empty());
  for (const auto &hyp : first) {
    EXPECT_TRUE(hyp.second.empty() || hyp.second.front() == C)
        << testing::PrintToString(hyp.second);
  }
  EXPECT_EQ(first.front().second, (Labels{C}));
  // A word starts right after a completed one.
  const Result two_words = decode(
      {{{C, 1.0}}, {{A, 1.0}}, {{T, 1.0}}, {{SPACE, 1.0}}, {{A, 1.0}}, {{T, 1.0}}}, &lm, nullptr,
      SPACE);
  EXPECT_EQ(two_words.front().second, (Labels{C, A, T, SPACE, A, T}));
  // p(cat | <s>) at the only space; the unfinished word is not scored.
  EXPECT_NEAR(two_words.front().first, -0.5f, 1e-5);

  // A scorer whose lexicon was dropped decodes unconstrained.
  lm.replace_dictionary(nullptr);
  EXPECT_EQ(decode({{{B, 0.6}, {C, 0.4}}}, &lm, nullptr, SPACE).front().second, (Labels{B}));
}

TEST(ScorerDecode, UnspellableLexiconKeepsOnlyTheEmptyHypothesis) {
  Scorer lm(1.0, 0.0, kData + "unspellable.arpa", kLetters);
  const Result result = decode({{{A, 0.6}, {BLANK, 0.4}}, {{B, 0.7}, {BLANK, 0.3}}}, &lm,
                               nullptr, SPACE);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result.front().second.empty());
  EXPECT_NEAR(result.front().first, lnf(0.4) + lnf(0.3), 1e-5);
}

TEST(ScorerDecode, EarlierLabelOutsideTheScorersAlphabetIsRefusedBeforeAnythingChanges) {
  // Label E (6) entered the tree in a chunk without scorers; the scorers
  // below know only labels 0..5.
  const std::vector<std::string> six(kLetters.begin(), kLetters.begin() + 6);
  Scorer lm(1.0, 0.0, kData + "chars.arpa", six);
  HotWordsScorer hot({{"ab", 2.0f}}, six);
  struct Case {
    const char *name;
    Scorer *lm;
    HotWordsScorer *hot;
  } cases[] = {{"language model", &lm, nullptr}, {"hot words", nullptr, &hot}};
  const std::vector<std::vector<double>> next_probs{{std::log(0.6), std::log(0.3)}};
  const std::vector<std::vector<int>> next_labels{{A, B}};
  for (const Case &c : cases) {
    PathTrie root;
    ctc_beam_search_decoder({{std::log(0.9), std::log(0.1)}}, {{E, BLANK}}, root, true, 4);
    const auto before = snapshot(root);
    try {
      ctc_beam_search_decoder(next_probs, next_labels, root, false, 4, BLANK, -1, 1.0, c.lm, c.hot);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(
                    "already holds the label id 6, outside the scorer's alphabet of 6 labels"),
                std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(snapshot(root), before) << c.name;
  }
  // A negative label grown by hand is refused with or without scorers: it
  // would read as a root or reach the scorers' text lookup.
  for (const Case &c : cases) {
    PathTrie root;
    ctc_beam_search_decoder({{std::log(0.9)}}, {{A}}, root, true, 4);
    PathTrie *planted = root.get_path_trie(-5);
    planted->score = 0.0f;
    root.note_label(-5);
    const auto before = snapshot(root);
    for (int with_scorers = 0; with_scorers < 2; ++with_scorers) {
      EXPECT_THROW(ctc_beam_search_decoder(next_probs, next_labels, root, false, 4, BLANK, -1, 1.0,
                                           with_scorers ? c.lm : nullptr, with_scorers ? c.hot : nullptr),
                   std::invalid_argument)
          << c.name;
    }
    EXPECT_EQ(snapshot(root), before) << c.name;
  }
  // A scorer whose alphabet holds the label takes the stream on.
  Scorer full(1.0, 0.0, kData + "chars.arpa", kLetters);
  PathTrie root;
  ctc_beam_search_decoder({{std::log(0.9)}}, {{E}}, root, true, 4);
  EXPECT_NO_THROW(ctc_beam_search_decoder(next_probs, next_labels, root, false, 4, BLANK, -1, 1.0,
                                          &full, nullptr));
}

// A chunk without frames, single or in a batch, with or without the start
// flag and scorers: the root's records stay as they were, and the stream goes
// on as if the chunk had not been sent.
TEST(ScorerDecode, EmptyChunkLeavesTheRootsRecordsAsTheyWere) {
  Scorer lm(1.0, 0.0, kData + "words.arpa", kLetters);
  HotWordsScorer hot({{"cat", 1.5f}}, kLetters, 3, SPACE, false);
  const std::vector<std::vector<double>> none_probs;
  const std::vector<std::vector<int>> none_labels;
  const std::vector<std::vector<double>> probs{{std::log(0.6), std::log(0.3)}, {std::log(0.7), std::log(0.2)}};
  const std::vector<std::vector<int>> labels{{C, BLANK}, {A, C}};
  for (int with_scorers = 0; with_scorers < 2; ++with_scorers) {
    Scorer *use_lm = with_scorers ? &lm : nullptr;
    HotWordsScorer *use_hot = with_scorers ? &hot : nullptr;
    for (int batch = 0; batch < 2; ++batch) {
      for (int empty_flag = 0; empty_flag < 2; ++empty_flag) {
        SCOPED_TRACE(std::string(with_scorers ? "scorers" : "no scorer") +
                     (batch ? ", batch" : ", single") + (empty_flag ? ", flagged" : ""));
        const auto run = [&](const std::vector<std::vector<double>> &p,
                             const std::vector<std::vector<int>> &l, PathTrie &root, bool first) {
          if (!batch) {
            return ctc_beam_search_decoder(p, l, root, first, 4, BLANK, SPACE, 1.0, use_lm, use_hot);
          }
          std::vector<PathTrie *> roots{&root};
          return ctc_beam_search_decoder_batch({p}, {l}, roots, {first}, 4, 1, BLANK, SPACE, 1.0,
                                               use_lm, use_hot)
              .front();
        };
        PathTrie root, bare;
        // First: a fresh root.
        run(none_probs, none_labels, root, empty_flag);
        EXPECT_EQ(root.largest_label(), -1);
        EXPECT_FALSE(root.held_negative_label());
        EXPECT_EQ(root.child_count(), 0u);
        EXPECT_EQ(run(probs, labels, root, !empty_flag), run(probs, labels, bare, true));
        const int recorded = root.largest_label();
        EXPECT_EQ(recorded, C);
        // Between and last: a root with a beam.
        for (int k = 0; k < 2; ++k) run(none_probs, none_labels, root, false);
        EXPECT_EQ(root.largest_label(), recorded);
        EXPECT_FALSE(root.held_negative_label());
        EXPECT_EQ(run(probs, labels, root, false), run(probs, labels, bare, false));
        run(none_probs, none_labels, root, false);
        EXPECT_EQ(root.largest_label(), recorded);
        EXPECT_FALSE(root.held_negative_label());
      }
    }
  }
}

// The root records the labels that enter its tree and no other candidate: a
// blank, a candidate cut by the mass cutoff, a label the lexicon refuses.
TEST(ScorerDecode, RootRecordsOnlyLabelsThatEnterTheTree) {
  const int kLargest = std::numeric_limits<int>::max() - 1;  // the largest id a chunk takes
  struct Case {
    const char *name;
    std::vector<std::vector<double>> probs;
    std::vector<std::vector<int>> labels;
    int blank;
    double cutoff;
    int recorded;
  } cases[] = {
      {"blank only, the largest label", {{std::log(0.9)}, {std::log(0.8)}}, {{8}, {8}}, 8, 1.0, -1},
      {"label 0, not the blank", {{std::log(0.9)}}, {{0}}, 8, 1.0, 0},
      {"cut by the mass cutoff", {{std::log(0.9), std::log(0.09)}}, {{A, 8}}, BLANK, 0.95, A},
      {"kept within the cutoff", {{std::log(0.5), std::log(0.25)}}, {{A, 8}}, BLANK, 0.8, 8},
      {"the largest id", {{std::log(0.9)}}, {{kLargest}}, BLANK, 1.0, kLargest},
  };
  for (const Case &c : cases) {
    PathTrie root;
    ctc_beam_search_decoder(c.probs, c.labels, root, true, 4, c.blank, -1, c.cutoff);
    EXPECT_EQ(root.largest_label(), c.recorded) << c.name;
    EXPECT_FALSE(root.held_negative_label()) << c.name;
  }
  // No vocabulary word of words.arpa begins with e (6) or h (7).
  Scorer lm(1.0, 0.0, kData + "words.arpa", kLetters);
  PathTrie root;
  ctc_beam_search_decoder({{std::log(0.5), std::log(0.3), std::log(0.1)}}, {{C, H, E}}, root, true, 4,
                          BLANK, SPACE, 1.0, &lm);
  EXPECT_EQ(root.largest_label(), C);

  // Label 8 was a candidate but never entered the tree: a scorer that knows
  // only labels 0..5 takes the stream on.
  const std::vector<std::string> six(kLetters.begin(), kLetters.begin() + 6);
  Scorer small(1.0, 0.0, kData + "chars.arpa", six);
  PathTrie cut;
  ctc_beam_search_decoder({{std::log(0.9), std::log(0.09)}}, {{A, 8}}, cut, true, 4, BLANK, -1, 0.95);
  EXPECT_NO_THROW(ctc_beam_search_decoder({{std::log(0.9)}}, {{B}}, cut, false, 4, BLANK, -1, 1.0,
                                          &small));
}

// The label the binding lets a node take that no chunk can carry: without a
// scorer it limits nothing; a scorer refuses it as any label outside its
// alphabet.
TEST(ScorerDecode, LargestIntLabelInTheTreeIsRefusedOnlyByAScorer) {
  const int kMax = std::numeric_limits<int>::max();
  Scorer lm(1.0, 0.0, kData + "chars.arpa", kLetters);
  PathTrie root, bare;
  ctc_beam_search_decoder({{std::log(0.9)}}, {{A}}, root, true, 4);
  ctc_beam_search_decoder({{std::log(0.9)}}, {{A}}, bare, true, 4);
  root.get_path_trie(kMax);  // out of the beam: score log zero
  root.note_label(kMax);
  const std::vector<std::vector<double>> probs{{std::log(0.6), std::log(0.3)}};
  const std::vector<std::vector<int>> labels{{A, B}};
  EXPECT_EQ(ctc_beam_search_decoder(probs, labels, root, false, 1), ctc_beam_search_decoder(probs, labels, bare, false, 1));
  try {
    ctc_beam_search_decoder(probs, labels, root, false, 4, BLANK, -1, 1.0, &lm);
    ADD_FAILURE() << "decoded";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("already holds the label id 2147483647, outside the "
                                         "scorer's alphabet of 9 labels"),
              std::string::npos)
        << e.what();
  }
}

// One scorer and one hot-word scorer shared by every task of a batch give the
// same beams as decoding the streams one by one.
TEST(ScorerDecode, BatchSharesScorersAcrossThreads) {
  Scorer lm(0.8, 0.5, kData + "words.arpa", kLetters);
  HotWordsScorer hot({{"at", 1.5f}}, kLetters, 3, SPACE, false);
  const std::vector<std::vector<Frame>> streams = {
      kCabOrCat,
      {{{C, 1.0}}, {{A, 1.0}}, {{T, 1.0}}, {{SPACE, 1.0}}, {{A, 0.6}, {T, 0.3}}, {{T, 0.9}}},
      {{{A, 0.5}, {C, 0.4}}, {{T, 0.5}, {A, 0.4}}, {{SPACE, 0.7}, {B, 0.2}}},
      {{{T, 0.9}}, {{A, 0.9}}, {{B, 0.9}}, {{SPACE, 0.9}}, {{C, 0.5}, {A, 0.4}}},
  };
  std::vector<std::vector<std::vector<double>>> log_probs;
  std::vector<std::vector<std::vector<int>>> labels;
  std::vector<Result> expected;
  for (const auto &frames : streams) {
    log_probs.emplace_back();
    labels.emplace_back();
    for (const Frame &f : frames) {
      log_probs.back().emplace_back();
      labels.back().emplace_back();
      for (const auto &c : f) {
        labels.back().back().push_back(c.first);
        log_probs.back().back().push_back(std::log(c.second));
      }
    }
    expected.push_back(decode(frames, &lm, &hot, SPACE));
  }
  std::vector<PathTrie> roots(streams.size());
  std::vector<PathTrie *> root_ptrs;
  for (PathTrie &r : roots) root_ptrs.push_back(&r);
  const auto results = ctc_beam_search_decoder_batch(
      log_probs, labels, root_ptrs, std::vector<bool>(streams.size(), true), 8, 4, BLANK, SPACE,
      1.0, &lm, &hot);
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i]) << "stream " << i;
}

}  // namespace
