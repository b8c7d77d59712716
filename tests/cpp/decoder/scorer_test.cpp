// Scorer: loading, kind of model, n-gram formation and language-model queries
// on hand-made ARPA files whose expected scores are worked out below.
#include "scorer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include "lm/exceptions.h"
#include "path_trie.h"
#include "tokens.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kData = VANTREL_TEST_DATA "/scorer/";

// Label ids of the letter alphabet used for n-gram formation.
const Strings kLetters = {"_", " ", "a", "b", "c", "d", "e", "h", "t"};
enum : int { BLANK, SPACE, A, B, C, D, E, H, T };

PathTrie *extend(PathTrie &root, const std::vector<int> &labels) {
  PathTrie *node = &root;
  for (int label : labels) node = node->get_path_trie(label);
  return node;
}

TEST(ScorerLoading, KindOfModel) {
  struct Case {
    const char *file;
    bool character_based;
    size_t order;
  };
  const Case cases[] = {
      {"chars.arpa", true, 3},
      {"chars_utf8.arpa", true, 2},        // single characters of 1 to 4 bytes
      {"chars_then_word.arpa", false, 2},  // one two-character word, listed last
      {"words.arpa", false, 3},
      {"lexicon.arpa", false, 2},
  };
  for (const Case &c : cases) {
    Scorer scorer(0.5, 1.5, kData + c.file, kLetters);
    EXPECT_EQ(scorer.is_character_based(), c.character_based) << c.file;
    EXPECT_EQ(scorer.get_max_order(), c.order) << c.file;
    EXPECT_EQ(scorer.dictionary == nullptr, c.character_based) << c.file;
    if (c.character_based) {
      EXPECT_EQ(scorer.get_dict_size(), 0u) << c.file;
    }
    EXPECT_EQ(scorer.alpha, 0.5);
    EXPECT_EQ(scorer.beta, 1.5);
  }
}

TEST(ScorerLoading, ResetParamsCarriesSinglePrecision) {
  Scorer scorer(1.0, 2.0, kData + "chars.arpa", kLetters);
  scorer.reset_params(0.5f, 0.3f);
  EXPECT_EQ(scorer.alpha, 0.5);
  EXPECT_EQ(scorer.beta, 0.30000001192092896);
}

TEST(ScorerLoading, MissingPathIsReportedAndRefused) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool thrown = false;
  try {
    Scorer scorer(1.0, 0.0, kData + "no-such-model.arpa", kLetters);
  } catch (const ModelPathError &e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "Invalid language model path");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown);
  // "[scorer.cpp:<line>] " and nothing else.
  const std::string prefix = "[scorer.cpp:", suffix = "] ";
  const bool located =
      out.size() > prefix.size() + suffix.size() && out.compare(0, prefix.size(), prefix) == 0 &&
      out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      out.find_first_not_of("0123456789", prefix.size()) == out.size() - suffix.size();
  EXPECT_TRUE(located) << out;
  // Exactly the check line: the lm library (which would print its banner) never ran.
  EXPECT_EQ(err,
            "FATAL: \"(access(filename, 0)) == (0)\" check failed. Invalid language model path\n");
}

TEST(ScorerLoading, LibraryErrorsLeaveTheConstructor) {
  // A directory passes the existence check and fails inside the library.
  EXPECT_THROW(Scorer(1.0, 0.0, kData, kLetters), util::Exception);
  const std::string bad = testing::TempDir() + "vantrel_scorer_bad.arpa";
  std::ofstream(bad) << "this is not an ARPA file\n";
  EXPECT_THROW(Scorer(1.0, 0.0, bad, kLetters), util::Exception);
  std::remove(bad.c_str());
}

// chars.arpa, order 3:
//   1-grams  <s> -99 (bo -0.5)  </s> -0.7  a -0.5 (-0.3)  b -0.6 (-0.25)  c -0.9 (-0.4)
//   2-grams  <s> a -0.2 (-0.1)  a b -0.4 (-0.15)  a c -1.5  b c -0.3 (-0.2)  c a -0.35
//   3-grams  <s> a b -0.05      a b c -0.1
// Scores start from the null context; backoffs add up in float, shortest first.
float fsum(std::initializer_list<float> terms) {
  float total = 0.0f;
  bool first = true;
  for (float t : terms) {
    total = first ? t : total + t;
    first = false;
  }
  return total;
}

// An n-gram and the log10 probability worked out by hand for its last word.
struct CondProbCase {
  Strings words;
  float expected;
};

void expect_cond_probs(Scorer &scorer, std::initializer_list<CondProbCase> cases) {
  for (const CondProbCase &c : cases) {
    EXPECT_EQ(scorer.get_log_cond_prob(c.words), static_cast<double>(c.expected))
        << testing::PrintToString(c.words);
  }
}

TEST(ScorerQueries, CharacterLogCondProb) {
  Scorer scorer(1.0, 0.0, kData + "chars.arpa", kLetters);
  expect_cond_probs(scorer, {
      {{"<s>", "a", "b"}, -0.05f},                          // trigram
      {{"<s>", "<s>", "a"}, -0.2f},                         // pads only build history
      {{"b", "c", "a"}, fsum({-0.35f, -0.2f})},             // p(c a) + bo(b c)
      {{"a", "c", "b"}, fsum({-0.6f, -0.4f})},              // p(b) + bo(c)
      {{"a", "b", "a"}, fsum({-0.5f, -0.25f, -0.15f})},     // p(a) + bo(b) + bo(a b)
      {{"c"}, -0.9f},                                       // unigram from the null context
      {{"a", "b", "</s>"}, fsum({-0.7f, -0.25f, -0.15f})},
  });
  EXPECT_EQ(scorer.get_log_cond_prob({}), 0.0);
}

TEST(ScorerQueries, OutOfVocabularyAnywhereGivesOovScore) {
  Scorer scorer(1.0, 0.0, kData + "chars.arpa", kLetters);
  for (const Strings &words : {Strings{"a", "z", "b"}, Strings{"z", "a", "b"},
                               Strings{"a", "b", "z"}, Strings{"<unk>", "a", "b"},
                               Strings{"a", "b", "A"}}) {
    EXPECT_EQ(scorer.get_log_cond_prob(words), OOV_SCORE) << testing::PrintToString(words);
  }
}

// words.arpa, order 3:
//   1-grams  <s> -99 (bo -0.3)  </s> -0.8  cat -1.0 (-0.2)  cab -2.0 (-0.1)  at -1.2 (-0.25)  tab -1.5
//   2-grams  <s> cat -0.5 (-0.15)  <s> cab -2.2  cat at -0.4 (-0.05)  at tab -0.6
//   3-grams  <s> cat at -0.1  cat at tab -0.2
TEST(ScorerQueries, WordLogCondProb) {
  Scorer scorer(1.0, 0.0, kData + "words.arpa", kLetters);
  expect_cond_probs(scorer, {
      {{"<s>", "<s>", "cat"}, -0.5f},
      {{"<s>", "<s>", "cab"}, -2.2f},
      {{"<s>", "cat", "at"}, -0.1f},
      {{"cat", "at", "cab"}, fsum({-2.0f, -0.25f, -0.05f})},
      {{"tab", "cat", "tab"}, fsum({-1.5f, -0.2f})},
      {{"cat", "at", "</s>"}, fsum({-0.8f, -0.25f, -0.05f})},
  });
}

TEST(ScorerQueries, SentenceLogProb) {
  Scorer scorer(1.0, 0.0, kData + "chars.arpa", kLetters);
  // <s> <s> a b </s>: windows (<s> <s> a), (<s> a b), (a b </s>), summed in double.
  const double ab = static_cast<double>(-0.2f) + static_cast<double>(-0.05f) +
                    static_cast<double>(fsum({-0.7f, -0.25f, -0.15f}));
  EXPECT_DOUBLE_EQ(scorer.get_sent_log_prob({"a", "b"}), ab);
  // No words: (<s> <s> <s>) and (<s> <s> </s>).
  const double empty =
      static_cast<double>(fsum({-99.0f, -0.5f})) + static_cast<double>(fsum({-0.7f, -0.5f}));
  EXPECT_DOUBLE_EQ(scorer.get_sent_log_prob({}), empty);
  EXPECT_EQ(scorer.get_sent_log_prob({"a", "q"}), 2 * OOV_SCORE + -0.2f);
}

TEST(ScorerNGrams, CharacterBased) {
  Scorer scorer(1.0, 0.0, kData + "chars.arpa", kLetters);  // order 3
  PathTrie root;
  struct Case {
    std::vector<int> labels;
    Strings expected;
  };
  const Case cases[] = {
      {{A, B}, {"<s>", "a", "b"}},
      {{A}, {"<s>", "<s>", "a"}},
      {{A, B, C, D}, {"b", "c", "d"}},
      {{}, {"<s>", "<s>", ""}},
      // The walk cannot pass the space label: empty tokens take its place.
      {{A, SPACE, B}, {"", "", "b"}},
      {{A, SPACE}, {"", "", ""}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(scorer.make_ngram(extend(root, c.labels)), c.expected)
        << testing::PrintToString(c.labels);
  }
}

TEST(ScorerNGrams, WordBased) {
  Scorer order2(1.0, 0.0, kData + "lexicon.arpa", kLetters);
  Scorer order3(1.0, 0.0, kData + "words.arpa", kLetters);
  PathTrie root;
  struct Case {
    Scorer *scorer;
    std::vector<int> labels;
    Strings expected;
  };
  const Case cases[] = {
      {&order2, {T, H, E, SPACE, C, A, T}, {"the", "cat"}},
      {&order2, {C, A, T}, {"<s>", "cat"}},
      {&order2, {T, H, E, SPACE, C, A}, {"the", "ca"}},  // unfinished word
      {&order3, {C, A, T, SPACE, A, T}, {"<s>", "cat", "at"}},
      {&order3, {C, A, T, SPACE, SPACE, A, T}, {"cat", "", "at"}},
      {&order3, {C, A, T, SPACE}, {"<s>", "cat", ""}},
      {&order3, {B, A, D, SPACE, C, A, T, SPACE, A, T}, {"bad", "cat", "at"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.scorer->make_ngram(extend(root, c.labels)), c.expected)
        << testing::PrintToString(c.labels);
  }
  // Without a single-space entry the whole hypothesis is one word.
  Scorer no_space(1.0, 0.0, kData + "words.arpa", {"_", "|", "a", "b"});
  PathTrie other;
  EXPECT_EQ(no_space.make_ngram(extend(other, {2, 1, 3})), (Strings{"<s>", "<s>", "a|b"}));
}

TEST(ScorerNGrams, RefusesBadInput) {
  Scorer scorer(1.0, 0.0, kData + "chars.arpa", {"_", " ", "a"});
  PathTrie root;
  EXPECT_THROW(scorer.make_ngram(nullptr), std::invalid_argument);
  EXPECT_THROW(scorer.make_ngram(extend(root, {2, 7})), std::out_of_range);
  EXPECT_THROW(scorer.split_labels({2, 3}), std::out_of_range);
  EXPECT_THROW(scorer.split_labels({-1}), std::out_of_range);
}

TEST(ScorerSplitLabels, TokensByKindOfModel) {
  const Strings alphabet = {"_", " ", "h", "e", "l", "o", "w", "r", "d",
                            "\xE4\xB8\xAD", "\xE6\x96\x87"};
  Scorer words(1.0, 0.0, kData + "words.arpa", alphabet);
  // ' hello  world '
  EXPECT_EQ(words.split_labels({1, 2, 3, 4, 4, 5, 1, 1, 6, 5, 7, 4, 8, 1}),
            (Strings{"hello", "world"}));
  EXPECT_TRUE(words.split_labels({}).empty());
  Scorer chars(1.0, 0.0, kData + "chars_utf8.arpa", alphabet);
  EXPECT_EQ(chars.split_labels({9, 10}), (Strings{"\xE4\xB8\xAD", "\xE6\x96\x87"}));
  EXPECT_TRUE(chars.split_labels({}).empty());
}

TEST(ScorerDictionary, ReplaceOnlyWithLiveLexicons) {
  auto source = std::make_unique<Scorer>(1.0, 0.0, kData + "lexicon.arpa", kLetters);
  Scorer target(1.0, 0.0, kData + "words.arpa", kLetters);
  const void *source_lexicon = source->dictionary;
  void *own = target.dictionary;
  EXPECT_TRUE(Scorer::is_live_dictionary(source_lexicon));
  EXPECT_TRUE(Scorer::is_live_dictionary(own));

  // Its own lexicon: nothing changes.
  target.replace_dictionary(own);
  EXPECT_EQ(target.dictionary, own);

  // Anything that is not a live scorer's lexicon is refused, nothing changes.
  int not_a_lexicon = 0;
  fst::StdVectorFst stray;
  for (const void *bad : {static_cast<const void *>(&not_a_lexicon),
                          static_cast<const void *>(&stray)}) {
    EXPECT_THROW(target.replace_dictionary(bad), std::invalid_argument);
    EXPECT_EQ(target.dictionary, own);
  }

  // Another scorer's lexicon: a shared copy of its own, which outlives the source.
  target.replace_dictionary(source_lexicon);
  EXPECT_NE(target.dictionary, source_lexicon);
  EXPECT_FALSE(Scorer::is_live_dictionary(own));
  EXPECT_TRUE(Scorer::is_live_dictionary(target.dictionary));
  source.reset();
  EXPECT_FALSE(Scorer::is_live_dictionary(source_lexicon));
  EXPECT_THROW(target.replace_dictionary(source_lexicon), std::invalid_argument);
  const auto *copy = static_cast<const fst::StdVectorFst *>(target.dictionary);
  EXPECT_EQ(copy->NumStates(), 5);  // the lexicon of ab, abc, ac

  // None: the scorer drops its lexicon.
  void *before = target.dictionary;
  target.replace_dictionary(nullptr);
  EXPECT_EQ(target.dictionary, nullptr);
  EXPECT_FALSE(Scorer::is_live_dictionary(before));
  target.replace_dictionary(nullptr);  // twice is harmless
  EXPECT_EQ(target.dictionary, nullptr);
}

std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<std::string> split_spaces(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Real models with the reference library's per-word scores from the null
// context: get_log_cond_prob of every prefix of a query must give the score of
// its last word exactly, or OOV_SCORE once an unknown word has appeared.
TEST(ScorerSharedFixtures, MatchesReferenceScores) {
  const std::string root = VANTREL_LM_FIXTURES;
  if (!std::ifstream(root + "/fixtures.tsv").good()) {
    FAIL() << "lm fixtures missing at " << root;
  }
  struct Case {
    const char *model;
    const char *expected;
    bool character_based;
  };
  const Case cases[] = {
      {"models/en3-small.arpa", "expected/en3-small.arpa.expected.tsv", false},
      {"models/en5-tiny.arpa", "expected/en5-tiny.arpa.expected.tsv", false},
      {"models/en3-tiny-nounk.arpa", "expected/en3-tiny-nounk.arpa.expected.tsv", false},
      {"models/char5-small.arpa", "expected/char5-small.arpa.expected.tsv", true},
      {"models/zh3-small.arpa", "expected/zh3-small.arpa.expected.tsv", true},
      {"micro/micro.arpa", "expected/micro.arpa.expected.tsv", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    Scorer scorer(1.0, 0.0, root + "/" + c.model, {});
    EXPECT_EQ(scorer.is_character_based(), c.character_based);
    std::ifstream in(root + "/" + c.expected);
    ASSERT_TRUE(in.good());
    size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> f = split_tabs(line);
      ASSERT_GE(f.size(), 4u) << line;
      const Strings words = split_spaces(f[1]);
      const Strings indices = split_spaces(f[2]);
      const Strings scores = split_spaces(f[3]);
      ASSERT_EQ(words.size(), scores.size()) << line;
      bool unknown_seen = false;
      for (size_t i = 0; i < words.size(); ++i) {
        unknown_seen = unknown_seen || indices[i] == "0";
        const Strings prefix(words.begin(), words.begin() + i + 1);
        const double expected =
            unknown_seen ? OOV_SCORE : static_cast<double>(std::strtof(scores[i].c_str(), nullptr));
        ASSERT_EQ(scorer.get_log_cond_prob(prefix), expected) << "query " << f[0] << " word " << i;
        ++checked;
      }
    }
    EXPECT_GT(checked, 100u);
  }
}

// The lexicon of a real word model holds every vocabulary word spelled in a-z
// and the apostrophe.
TEST(ScorerSharedFixtures, LexiconCountsSpellableWords) {
  const std::string root = VANTREL_LM_FIXTURES;
  std::ifstream vocab(root + "/expected/en3-small.arpa-order.vocab.tsv");
  if (!vocab.good()) FAIL() << "lm fixtures missing at " << root;
  size_t spellable = 0;
  for (std::string line; std::getline(vocab, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string word = split_tabs(line).back();
    spellable += word.find_first_not_of("abcdefghijklmnopqrstuvwxyz'") == std::string::npos;
  }
  Strings alphabet = {"_", " "};
  for (char c = 'a'; c <= 'z'; ++c) alphabet.push_back(std::string(1, c));
  alphabet.push_back("'");
  Scorer scorer(1.0, 0.0, root + "/models/en3-small.arpa", alphabet);
  EXPECT_EQ(scorer.get_dict_size(), spellable);
  const auto &f = *static_cast<const fst::StdVectorFst *>(scorer.dictionary);
  const uint64_t wanted = fst::kIDeterministic | fst::kNoEpsilons | fst::kILabelSorted;
  EXPECT_EQ(f.Properties(wanted, true), wanted);
}

}  // namespace
