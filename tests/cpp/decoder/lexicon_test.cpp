// The lexicon automaton a word-based Scorer builds from its vocabulary, and the
// helpers that spell words into it.
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include "decoder_utils.h"
#include "scorer.h"

namespace {

using Strings = std::vector<std::string>;
using Sequences = std::set<std::vector<int>>;

const std::string kData = VANTREL_TEST_DATA "/scorer/";

// Every label sequence the acyclic automaton accepts.
Sequences accepted(const fst::StdVectorFst &f) {
  Sequences out;
  if (f.Start() == fst::kNoStateId) return out;
  std::vector<int> path;
  std::function<void(int)> walk = [&](int s) {
    if (f.Final(s) != fst::TropicalWeight::Zero()) out.insert(path);
    for (fst::ArcIterator<fst::StdVectorFst> it(f, s); !it.Done(); it.Next()) {
      path.push_back(it.Value().ilabel);
      walk(it.Value().nextstate);
      path.pop_back();
    }
  };
  walk(f.Start());
  return out;
}

// The properties the decoder's matcher and prefix tree rely on.
void expect_well_formed(const fst::StdVectorFst &f) {
  const uint64_t wanted = fst::kAcceptor | fst::kUnweighted | fst::kNoEpsilons |
                          fst::kIDeterministic | fst::kILabelSorted | fst::kAcyclic |
                          fst::kAccessible | fst::kCoAccessible;
  EXPECT_EQ(f.Properties(wanted, true), wanted);
}

const fst::StdVectorFst &lexicon_of(const Scorer &scorer) {
  return *static_cast<const fst::StdVectorFst *>(scorer.dictionary);
}

// Vocabulary "<unk>", "<s>", "</s>", "ab", "abc", "ac", "x".
TEST(Lexicon, WordsEndWithTheSpaceLabel) {
  Scorer scorer(1.0, 0.0, kData + "lexicon.arpa", {"_", " ", "a", "b", "c"});
  ASSERT_FALSE(scorer.is_character_based());
  EXPECT_EQ(scorer.get_dict_size(), 3u);
  const auto &f = lexicon_of(scorer);
  expect_well_formed(f);
  EXPECT_EQ(accepted(f), (Sequences{{3, 4, 2}, {3, 4, 5, 2}, {3, 5, 2}}));
  EXPECT_EQ(f.NumArcs(f.Start()), 1u);
  fst::ArcIterator<fst::StdVectorFst> first(f, f.Start());
  EXPECT_EQ(first.Value().ilabel, 3);
  // Minimal: start, after 'a', after 'ab', after 'ac'/'abc', after the space.
  EXPECT_EQ(f.NumStates(), 5);
}

TEST(Lexicon, WithoutSpaceWordsEndBare) {
  Scorer scorer(1.0, 0.0, kData + "lexicon.arpa", {"_", "a", "b", "c"});
  EXPECT_EQ(scorer.get_dict_size(), 3u);
  const auto &f = lexicon_of(scorer);
  expect_well_formed(f);
  EXPECT_EQ(accepted(f), (Sequences{{2, 3}, {2, 3, 4}, {2, 4}}));
  EXPECT_EQ(f.NumStates(), 4);
  // The state after 'ab' is final and still goes on to 'abc'.
  int s = f.Start();
  for (int label : {2, 3}) {
    fst::SortedMatcher<fst::StdVectorFst> m(f, fst::MATCH_INPUT);
    m.SetState(s);
    ASSERT_TRUE(m.Find(label));
    s = m.Value().nextstate;
  }
  EXPECT_NE(f.Final(s), fst::TropicalWeight::Zero());
  ASSERT_EQ(f.NumArcs(s), 1u);
  EXPECT_EQ(fst::ArcIterator<fst::StdVectorFst>(f, s).Value().ilabel, 4);
}

TEST(Lexicon, AlphabetChoosesLabels) {
  struct Case {
    const char *what;
    Strings alphabet;
    size_t dict_size;
    Sequences sequences;
  };
  const Case cases[] = {
      // The last single-space entry is the space label; two spaces are not one.
      {"space at 3 and 7", {"_", "a", "b", " ", "c", "  ", "q", " "}, 3,
       {{2, 3, 8}, {2, 3, 5, 8}, {2, 5, 8}}},
      // A repeated text maps to its last index + 1.
      {"a twice", {"a", "b", "a", " "}, 1, {{3, 2, 4}}},
      // Special tokens are ordinary words when the alphabet spells them.
      {"spells <s>", {"_", " ", "a", "b", "c", "<", "s", ">"}, 4,
       {{3, 4, 2}, {3, 4, 5, 2}, {3, 5, 2}, {6, 7, 8, 2}}},
  };
  for (const Case &c : cases) {
    Scorer scorer(1.0, 0.0, kData + "lexicon.arpa", c.alphabet);
    EXPECT_EQ(scorer.get_dict_size(), c.dict_size) << c.what;
    expect_well_formed(lexicon_of(scorer));
    EXPECT_EQ(accepted(lexicon_of(scorer)), c.sequences) << c.what;
  }
}

TEST(Lexicon, UnspellableVocabularyGivesNoStates) {
  Scorer scorer(1.0, 0.0, kData + "unspellable.arpa", {"_", " ", "a", "b"});
  EXPECT_FALSE(scorer.is_character_based());
  EXPECT_EQ(scorer.get_dict_size(), 0u);
  ASSERT_NE(scorer.dictionary, nullptr);
  EXPECT_EQ(lexicon_of(scorer).NumStates(), 0);
  EXPECT_EQ(lexicon_of(scorer).Start(), fst::kNoStateId);
}

TEST(AddWordToDictionary, SpellsWordsAsChains) {
  const std::unordered_map<std::string, int> char_map = {{"a", 2}, {"b", 3}, {"\xC3\xA9", 4}};
  fst::StdVectorFst f;
  EXPECT_FALSE(add_word_to_dictionary("ax", char_map, true, 1, &f));
  EXPECT_EQ(f.NumStates(), 0);  // nothing added for a refused word
  EXPECT_TRUE(add_word_to_dictionary("a\xC3\xA9", char_map, true, 1, &f));
  EXPECT_TRUE(add_word_to_dictionary("ab", char_map, false, 1, &f));
  // Each word is its own chain from the start state.
  EXPECT_EQ(f.NumStates(), 1 + 3 + 2);
  EXPECT_EQ(f.NumArcs(f.Start()), 2u);
  EXPECT_EQ(accepted(f), (Sequences{{2, 4, 1}, {2, 3}}));
}

TEST(AddWordToDictionary, SpaceInsideAWordUsesTheSpaceLabel) {
  const std::unordered_map<std::string, int> char_map = {{"a", 2}, {"b", 3}};
  fst::StdVectorFst with_space;
  EXPECT_TRUE(add_word_to_dictionary("a b", char_map, true, 1, &with_space));
  EXPECT_EQ(accepted(with_space), (Sequences{{2, 1, 3, 1}}));
  // Without a space label the spaces are epsilons that RmEpsilon removes.
  fst::StdVectorFst without;
  EXPECT_TRUE(add_word_to_dictionary("a b", char_map, true, 0, &without));
  fst::RmEpsilon(&without);
  EXPECT_EQ(accepted(without), (Sequences{{2, 3}}));
}

}  // namespace
