// Hot-word n-grams and scores on hand-built prefix trees.
#include "hotwords.h"

#include <sys/resource.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ctc_beam_search_decoder.h"
#include "path_trie.h"
#include "scorer.h"

namespace {

using Strings = std::vector<std::string>;
using NGram = std::pair<int, Strings>;

// Label ids of the test alphabet.
enum : int { BLANK, SPACE, A, B, X, C, D, O, G, T };
const Strings kAlphabet = {"_", " ", "a", "b", "x", "c", "d", "o", "g", "t"};

PathTrie *extend(PathTrie &root, const std::vector<int> &labels) {
  PathTrie *node = &root;
  for (int label : labels) node = node->get_path_trie(label);
  return node;
}

TEST(HotWordsCharacterMode, NGramAndScore) {
  PathTrie root;
  HotWordsScorer scorer({{"ab", 2.5f}}, kAlphabet);
  PathTrie *xab = extend(root, {X, A, B});
  const NGram ngram = scorer.make_ngram(xab);
  EXPECT_EQ(ngram, NGram(1, {"<s>", "x", "a", "b"}));
  // Candidates 'xab', then 'ab'.
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(ngram.second, ngram.first), 2.5f);

  // One real token: nothing of two characters to look up.
  const NGram b = scorer.make_ngram(extend(root, {B}));
  EXPECT_EQ(b, NGram(3, {"<s>", "<s>", "<s>", "b"}));
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(b.second, b.first), 0.0f);

  // The root itself gives one empty real token.
  EXPECT_EQ(scorer.make_ngram(&root), NGram(3, {"<s>", "<s>", "<s>", ""}));
}

TEST(HotWordsWordMode, RelabelledRootEndsTheNGram) {
  // Both modes walk up word by word; a root that does not carry the root
  // label must still end the walk instead of stepping past the tree.
  for (bool character_based : {true, false}) {
    PathTrie root;
    root.character = A;
    HotWordsScorer scorer({{"ab", 2.5f}}, kAlphabet, 3, SPACE, character_based);
    const NGram ngram = scorer.make_ngram(extend(root, {B}));
    EXPECT_EQ(ngram.second.back(), "b");
    EXPECT_EQ(ngram.second.size(), 3u);
  }
}

TEST(HotWordsCharacterMode, WindowFilledBeforeTheRoot) {
  PathTrie root;
  HotWordsScorer scorer({{"ab", 2.5f}, {"xab", 9.0f}}, kAlphabet, 2);
  const NGram ngram = scorer.make_ngram(extend(root, {C, X, A, B}));
  EXPECT_EQ(ngram, NGram(0, {"a", "b"}));
  // 'xab' lies outside the window of two.
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(ngram.second, ngram.first), 2.5f);
}

TEST(HotWordsCharacterMode, LongestEndingWins) {
  const Strings words = {"<s>", "x", "a", "b"};
  struct Case {
    std::unordered_map<std::string, float> dict;
    float expected;
  };
  const Case cases[] = {
      {{{"ab", 1.0f}, {"xab", 3.0f}}, 3.0f},  // the longer ending
      {{{"ab", 1.0f}}, 1.0f},
      {{{"b", 5.0f}}, 0.0f},                  // one character never matches
      {{{"<s>xab", 7.0f}}, 0.0f},             // pads are not part of an ending
      {{{"xa", 4.0f}}, 0.0f},                 // only endings count
  };
  for (const Case &c : cases) {
    HotWordsScorer scorer(c.dict, kAlphabet);
    EXPECT_FLOAT_EQ(scorer.get_hotwords_score(words, 1), c.expected);
  }
}

TEST(HotWordsCharacterMode, SpaceStopsTheWalk) {
  PathTrie root;
  HotWordsScorer scorer({{"ab", 1.0f}}, kAlphabet, 3, SPACE);
  // 'a b': the walk cannot pass the space, which contributes empty tokens.
  EXPECT_EQ(scorer.make_ngram(extend(root, {A, SPACE, B})), NGram(0, {"", "", "b"}));
}

TEST(HotWordsWordMode, OldestMatchingWordWins) {
  PathTrie root;
  HotWordsScorer scorer({{"cat", 1.0f}, {"dog", 2.0f}, {"cat dog", 9.0f}}, kAlphabet, 3,
                        SPACE, false);
  PathTrie *prefix = extend(root, {C, A, T, SPACE, D, O, G});
  const NGram ngram = scorer.make_ngram(prefix);
  EXPECT_EQ(ngram, NGram(1, {"<s>", "cat", "dog"}));
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(ngram.second, ngram.first), 1.0f);

  // A key with a separator never matches a single word.
  HotWordsScorer phrase({{"cat dog", 9.0f}}, kAlphabet, 3, SPACE, false);
  EXPECT_FLOAT_EQ(phrase.get_hotwords_score(ngram.second, ngram.first), 0.0f);

  // A prefix ending in the separator has an empty newest word; two separators
  // in a row give an empty word between them.
  PathTrie *spaced = extend(root, {C, A, T, SPACE, SPACE});
  EXPECT_EQ(scorer.make_ngram(spaced), NGram(0, {"cat", "", ""}));
}

TEST(HotWordsWordMode, NoSeparatorMakesOneWord) {
  PathTrie root;
  HotWordsScorer scorer({{"ab", 1.0f}}, kAlphabet, 3, -1, false);
  const NGram ngram = scorer.make_ngram(extend(root, {A, SPACE, B}));
  EXPECT_EQ(ngram, NGram(2, {"<s>", "<s>", "a b"}));
}

TEST(HotWordsScorer, WindowBelowOneGivesNoTokens) {
  PathTrie root;
  PathTrie *ab = extend(root, {A, B});
  for (int window : {0, -2}) {
    for (bool character_mode : {true, false}) {
      HotWordsScorer scorer({{"ab", 1.0f}}, kAlphabet, window, SPACE, character_mode);
      const NGram ngram = scorer.make_ngram(ab);
      EXPECT_EQ(ngram, NGram(window, {}));
      EXPECT_FLOAT_EQ(scorer.get_hotwords_score(ngram.second, ngram.first), 0.0f);
    }
  }
}

TEST(HotWordsScorer, BeginIndexBounds) {
  HotWordsScorer scorer({{"ab", 1.0f}}, kAlphabet);
  const Strings words = {"x", "a", "b"};
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(words, 3), 0.0f);
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(words, 2), 0.0f);
  EXPECT_FLOAT_EQ(scorer.get_hotwords_score(words, 1), 1.0f);
  EXPECT_THROW(scorer.get_hotwords_score(words, 4), std::out_of_range);
  EXPECT_THROW(scorer.get_hotwords_score(words, -1), std::out_of_range);
  HotWordsScorer word_mode({{"ab", 1.0f}}, kAlphabet, 4, SPACE, false);
  EXPECT_THROW(word_mode.get_hotwords_score(words, 5), std::out_of_range);
}

TEST(HotWordsScorer, RefusesLabelsOutsideTheAlphabetAndNullPrefix) {
  HotWordsScorer scorer({{"ab", 1.0f}}, kAlphabet);
  EXPECT_EQ(scorer.vec2str({A, B, SPACE}), "ab ");
  EXPECT_THROW(scorer.vec2str({A, 10}), std::out_of_range);
  EXPECT_THROW(scorer.vec2str({-3}), std::out_of_range);
  PathTrie root;
  EXPECT_THROW(scorer.make_ngram(extend(root, {A, 42})), std::out_of_range);
  EXPECT_THROW(scorer.make_ngram(nullptr), std::invalid_argument);
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A window far beyond any hypothesis must cost what the prefixes hold: the
// same beams as a window that already covers every hypothesis, without
// memory for the window's length (ctest runs each case in its own process).
TEST(HotWordsScorer, HugeWindowCostsOnlyTheTokensThatExist) {
  const std::vector<std::vector<double>> log_probs = {
      {std::log(0.6), std::log(0.3)}, {std::log(0.5), std::log(0.4)}, {std::log(0.7), std::log(0.2)}};
  const std::vector<std::vector<int>> labels = {{A, X}, {B, SPACE}, {A, B}};
  // chars.arpa is a character 3-gram over a, b, c: with a character-mode
  // window of at least three its n-gram comes from the hot-word walk.
  Scorer chars(1.0, 0.5, VANTREL_TEST_DATA "/scorer/chars.arpa", kAlphabet);
  const long before = peak_rss_kb();
  for (bool character_mode : {true, false}) {
    for (Scorer *lm : {static_cast<Scorer *>(nullptr), &chars}) {
      HotWordsScorer covering({{"ab", 2.0f}, {"a", 1.0f}, {"<s>", 0.5f}}, kAlphabet, 16, SPACE,
                              character_mode);
      HotWordsScorer huge(covering.hotwords_dict, kAlphabet, 10000000, SPACE, character_mode);
      PathTrie covering_root, huge_root;
      const auto expected = ctc_beam_search_decoder(log_probs, labels, covering_root, true, 8, BLANK,
                                                    SPACE, 0.999, lm, &covering);
      const auto got = ctc_beam_search_decoder(log_probs, labels, huge_root, true, 8, BLANK, SPACE,
                                               0.999, lm, &huge);
      EXPECT_EQ(got, expected) << (character_mode ? "character" : "word") << " mode";
    }
  }
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "kB of peak memory for a 3-frame decode";
}

}  // namespace
