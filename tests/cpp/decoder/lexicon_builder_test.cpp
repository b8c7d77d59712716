// build_lexicon against the pipeline it replaces (lexicon_pipeline.h): the
// same states with the same numbers, the same arcs in the same order, the same
// finals, and the same bytes once written, over random and hand-picked
// vocabularies and the vocabularies of real models.
#include "lexicon_builder.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include "lexicon_pipeline.h"
#include "lm/model_factory.h"
#include "scorer.h"

namespace {

using Strings = std::vector<std::string>;

// char_map and space label as the Scorer makes them from its alphabet.
struct Alphabet {
  std::unordered_map<std::string, int> char_map;
  int space_fst_label = 0;
};

Alphabet alphabet_of(const Strings &labels) {
  Alphabet a;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == " ") a.space_fst_label = static_cast<int>(i) + 1;
    a.char_map[labels[i]] = static_cast<int>(i) + 1;
  }
  return a;
}

std::string written(const fst::StdVectorFst &f) {
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions("lexicon"));
  return out.str();
}

void expect_identical(const fst::StdVectorFst &built, const fst::StdVectorFst &oracle) {
  ASSERT_EQ(built.NumStates(), oracle.NumStates());
  ASSERT_EQ(built.Start(), oracle.Start());
  for (int s = 0; s < oracle.NumStates(); ++s) {
    ASSERT_EQ(built.Final(s), oracle.Final(s)) << "state " << s;
    ASSERT_EQ(built.NumArcs(s), oracle.NumArcs(s)) << "state " << s;
    fst::ArcIterator<fst::StdVectorFst> b(built, s), o(oracle, s);
    for (size_t i = 0; !o.Done(); o.Next(), b.Next(), ++i) {
      const fst::StdArc &x = b.Value(), &y = o.Value();
      ASSERT_TRUE(x.ilabel == y.ilabel && x.olabel == y.olabel && x.weight == y.weight &&
                  x.nextstate == y.nextstate)
          << "state " << s << " arc " << i << ": " << x.ilabel << "->" << x.nextstate
          << " against " << y.ilabel << "->" << y.nextstate;
    }
  }
  // The pipeline's automaton carries the property bits its operations worked
  // out; everything else written must match.
  fst::StdVectorFst same_bits(built);
  same_bits.SetProperties(oracle.Properties(fst::kFstProperties, false), fst::kFstProperties);
  EXPECT_EQ(written(same_bits), written(oracle));
}

void expect_as_pipeline(const Strings &vocabulary, const Strings &labels) {
  const Alphabet a = alphabet_of(labels);
  size_t built_words = 0, oracle_words = 0;
  const auto built = build_lexicon(vocabulary, a.char_map, true, a.space_fst_label, &built_words);
  const auto oracle =
      pipeline_lexicon(vocabulary, a.char_map, true, a.space_fst_label, &oracle_words);
  EXPECT_EQ(built_words, oracle_words);
  expect_identical(*built, *oracle);
}

Strings letters(const std::string &chars) {
  Strings out;
  for (char c : chars) out.emplace_back(1, c);
  return out;
}

Strings with_space(Strings labels) {
  labels.insert(labels.begin(), {"_", " "});
  return labels;
}

// Words over the first `used` letters of "abcdefghijklmnopqrstuvwxyz", of 0 to
// max_length letters; some with a space inside, some with a letter the
// alphabet lacks, some repeated.
Strings random_vocabulary(std::mt19937 &rng, size_t size, int used, int max_length) {
  std::uniform_int_distribution<int> length(0, max_length), letter(0, used - 1), percent(0, 99);
  Strings words;
  for (size_t i = 0; i < size; ++i) {
    if (!words.empty() && percent(rng) < 5) {
      words.push_back(words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)]);
      continue;
    }
    std::string word;
    for (int n = length(rng); n > 0; --n) word += static_cast<char>('a' + letter(rng));
    const int p = percent(rng);
    if (p < 3 && !word.empty()) word.insert(word.size() / 2, " ");
    if (p >= 97) word += 'z' + 1;  // '{': in no alphabet
    words.push_back(word);
  }
  return words;
}

TEST(BuildLexicon, MatchesThePipelineOnRandomVocabularies) {
  struct Case {
    int letters;
    int max_length;
    size_t words;
  };
  // Few letters and short words share most suffixes; many letters and long
  // words few. Each runs with and without a space label.
  const Case cases[] = {{1, 6, 20},   {2, 3, 30},    {2, 10, 2000}, {3, 7, 3000},
                        {5, 6, 4000}, {26, 12, 5000}, {26, 4, 5000}};
  std::mt19937 rng(16);
  for (const Case &c : cases) {
    const Strings vocabulary = random_vocabulary(rng, c.words, c.letters, c.max_length);
    const Strings plain = letters(std::string("abcdefghijklmnopqrstuvwxyz").substr(0, c.letters));
    SCOPED_TRACE(std::to_string(c.letters) + " letters, " + std::to_string(c.words) + " words");
    expect_as_pipeline(vocabulary, with_space(plain));
    expect_as_pipeline(vocabulary, plain);
  }
}

// Words over the first `used` letters of lengths 1 to max_length, drawn
// uniformly: no repeats forced, no space inside, every word spelled.
Strings plain_words(std::mt19937 &rng, size_t size, int used, int max_length) {
  std::uniform_int_distribution<int> length(1, max_length), letter(0, used - 1);
  Strings words;
  for (size_t i = 0; i < size; ++i) {
    std::string word;
    for (int n = length(rng); n > 0; --n) word += static_cast<char>('a' + letter(rng));
    words.push_back(word);
  }
  return words;
}

// Two letters and no space label: words end inside other words at every
// length, so many tree nodes have the same children as others and differ
// only in whether a word ends there; and dense trees have nodes whose
// longest and shortest ways down differ, at every height. The register's
// hash keeps final and other nodes apart, so here the hash is weakened too:
// without finality, the equivalence test alone must tell such nodes apart;
// constant, it meets every pair of nodes (small vocabularies only).
TEST(BuildLexicon, MatchesThePipelineOnTwoLetterVocabularies) {
  using lexicon_builder_testing::SignatureHash;
  const Strings plain = letters("ab");
  const Alphabet bare = alphabet_of(plain), spaced = alphabet_of(with_space(plain));
  std::mt19937 rng(19);
  struct Case {
    size_t words;
    int max_length;
  };
  std::vector<Case> cases = {{3000, 20}, {2000, 12}};
  for (int k = 0; k < 48; ++k) cases.push_back({size_t{10} + rng() % 400, 2 + k % 14});
  for (const Case &c : cases) {
    const Strings vocabulary = plain_words(rng, c.words, 2, c.max_length);
    SCOPED_TRACE(std::to_string(c.words) + " words of 1 to " + std::to_string(c.max_length) +
                 " letters");
    for (const Alphabet *a : {&bare, &spaced}) {
      SCOPED_TRACE(a == &bare ? "no space label" : "space label");
      size_t oracle_words = 0;
      const auto oracle =
          pipeline_lexicon(vocabulary, a->char_map, true, a->space_fst_label, &oracle_words);
      std::vector<SignatureHash> hashes = {SignatureHash::full, SignatureHash::without_finality};
      if (c.words <= 100) hashes.push_back(SignatureHash::constant);
      for (SignatureHash hash : hashes) {
        SCOPED_TRACE("hash " + std::to_string(static_cast<int>(hash)));
        size_t built_words = 0;
        const auto built = lexicon_builder_testing::build_lexicon(
            vocabulary, a->char_map, true, a->space_fst_label, &built_words, hash);
        EXPECT_EQ(built_words, oracle_words);
        expect_identical(*built, *oracle);
        if (HasFailure()) return;
      }
    }
  }
}

// The register's probe runs stay as short as a random hash makes them on a
// vocabulary like a real one (22 here; slots from the low bits of the
// unfinished hash made runs of 341, from its top bits 55).
TEST(BuildLexicon, RegisterProbeRunsStayShort) {
  std::mt19937 rng(1);
  const Strings vocabulary = [&] {
    std::set<std::string> words;
    std::uniform_int_distribution<int> length(2, 12), letter(0, 25);
    while (words.size() < 20000) {
      std::string word;
      for (int n = length(rng); n > 0; --n) word += static_cast<char>('a' + letter(rng));
      words.insert(word);
    }
    return Strings(words.begin(), words.end());
  }();
  const Alphabet a = alphabet_of(with_space(letters("abcdefghijklmnopqrstuvwxyz'")));
  lexicon_builder_testing::RegisterStats stats;
  size_t spelled = 0;
  const auto built = lexicon_builder_testing::build_lexicon(
      vocabulary, a.char_map, true, a.space_fst_label, &spelled,
      lexicon_builder_testing::SignatureHash::full, &stats);
  EXPECT_EQ(spelled, vocabulary.size());
  EXPECT_EQ(stats.classes, static_cast<size_t>(built->NumStates()));
  EXPECT_LE(2 * stats.classes, stats.slots);
  EXPECT_LT(stats.longest_chain, 48u);
  EXPECT_LT(static_cast<double>(stats.probes) / stats.lookups, 1.2);
}

TEST(BuildLexicon, MatchesThePipelineOnEdgeVocabularies) {
  struct Case {
    const char *what;
    Strings vocabulary;
    Strings labels;
  };
  const Strings specials = {"<unk>", "<s>", "</s>"};
  const Case cases[] = {
      // Continuation bytes at the start of a word belong to its first
      // piece; a byte that cannot begin a character begins a piece anyway.
      {"stray continuation bytes", {"\x80" "a", "a\x80", "\x80", "\xFF" "a", "\x80\x80"},
       {"_", " ", "a", "\x80", "a\x80", "\xFF", "\x80\x80"}},
      {"multi-byte labels", {"\xC3\xA9\xE4\xB8\xAD", "a\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9D\x84\x9E" "a",
                             "\xE4\xB8\xAD\xE4\xB8\xAD\xC3\xA9"},
       {"_", " ", "\xC3\xA9", "\xE4\xB8\xAD", "a", "\xF0\x9D\x84\x9E"}},
      // "ab" as a label never matches: words are spelled a character at a time.
      {"label texts prefixes of others", {"ab", "abc", "a", "ba", "abab"},
       {"_", " ", "ab", "a", "abc", "b", "c"}},
      {"space inside words", {"a b", "a", "b a", "ab", "a  b"}, {"_", " ", "a", "b"}},
      // Without a space label the inner spaces vanish: "a b" is "ab" again.
      {"space inside, no space label", {"a b", "a", "b a", "ab", " "}, {"_", "a", "b"}},
      {"finals with children", {"a", "ab", "abc", "b", "bc", "c"}, {"a", "b", "c"}},
      {"repeated words", {"ab", "ab", "b", "ab", "b"}, {"_", " ", "a", "b"}},
      {"special tokens spelled", {"<unk>", "<s>", "</s>", "s", "un"},
       {"_", " ", "<", ">", "/", "s", "u", "n", "k"}},
      {"special tokens not spelled", {"<unk>", "<s>", "</s>", "s"}, {"_", " ", "s"}},
      {"nothing spelled", {"<unk>", "<s>", "</s>", "xy"}, {"_", " ", "a"}},
      {"empty vocabulary", {}, {"_", " ", "a"}},
      {"empty word, empty label", {"", "a"}, {"_", " ", "", "a"}},
      {"one letter", {"a"}, {"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_pipeline(c.vocabulary, c.labels);
  }
  // Nodes with 255 children or more: the root, and "a" with one child per
  // two-byte character from U+0100 on, some of them words of their own.
  Strings wide = {"_", " ", "a"}, vocabulary = {"a"};
  for (int code = 0x100; code < 0x100 + 300; ++code) {
    const std::string character = {static_cast<char>(0xC0 | (code >> 6)),
                                   static_cast<char>(0x80 | (code & 0x3F))};
    wide.push_back(character);
    vocabulary.push_back("a" + character);
    if (code % 3 == 0) vocabulary.push_back(character);
  }
  SCOPED_TRACE("300 children");
  expect_as_pipeline(vocabulary, wide);
  expect_as_pipeline(vocabulary, Strings(wide.begin() + 2, wide.end()));
}

Strings vocabulary_of(const std::string &model) {
  RetriveStrEnumerateVocab enumerate;
  lm::ngram::Config config;
  config.enumerate_vocab = &enumerate;
  std::unique_ptr<lm::base::Model> loaded(lm::ngram::LoadVirtual(model.c_str(), config));
  return enumerate.vocabulary;
}

// A node's child count takes a byte, and nodes of 255 children or more keep
// theirs aside: 254, 255 and 256 children, at the root (n - 1 one-character
// words and "a") and at "a" (n words "a" + character), with and without a
// space label, built directly and by a Scorer from a model of those words.
TEST(BuildLexicon, NodesAtTheEdgeOfTheOneByteChildCount) {
  for (int n : {254, 255, 256}) {
    Strings alphabet = {"_", " ", "a"}, vocabulary;
    for (int code = 0x100; code < 0x100 + n; ++code) {
      const std::string character = {static_cast<char>(0xC0 | (code >> 6)),
                                     static_cast<char>(0x80 | (code & 0x3F))};
      alphabet.push_back(character);
      vocabulary.push_back("a" + character);
      if (code < 0x100 + n - 1) vocabulary.push_back(character);
    }
    std::string arpa = "\\data\\\nngram 1=" + std::to_string(vocabulary.size() + 3) +
                       "\nngram 2=1\n\n\\1-grams:\n-1.0\t<unk>\t0\n0\t<s>\t-0.2\n-1.0\t</s>\t0\n";
    for (const std::string &word : vocabulary) arpa += "-2.0\t" + word + "\t0\n";
    arpa += "\n\\2-grams:\n-0.3\t<s> " + vocabulary[0] + "\n\n\\end\\\n";
    struct TempFile {
      std::string path;
      ~TempFile() { std::remove(path.c_str()); }
    } const file{::testing::TempDir() + "wide_children_" + std::to_string(n) + "_" +
                 std::to_string(::getpid()) + ".arpa"};
    const std::string &model = file.path;
    std::ofstream(model) << arpa;
    for (bool space : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + " children, " + (space ? "space label" : "no space label"));
      Strings labels = alphabet;
      if (!space) labels.erase(labels.begin() + 1);
      const Alphabet a = alphabet_of(labels);
      size_t words = 0;
      const auto built = build_lexicon(vocabulary, a.char_map, true, a.space_fst_label, &words);
      EXPECT_EQ(words, vocabulary.size());
      ASSERT_EQ(built->NumArcs(built->Start()), static_cast<size_t>(n));
      fst::ArcIterator<fst::StdVectorFst> first(*built, built->Start());
      ASSERT_EQ(first.Value().ilabel, a.char_map.at("a"));
      EXPECT_EQ(built->NumArcs(first.Value().nextstate), static_cast<size_t>(n));
      expect_as_pipeline(vocabulary, labels);

      Scorer scorer(1.0, 0.0, model, labels);
      ASSERT_FALSE(scorer.is_character_based());
      EXPECT_EQ(scorer.get_dict_size(), vocabulary.size());
      size_t oracle_words = 0;
      const auto oracle = pipeline_lexicon(vocabulary_of(model), a.char_map, true,
                                           a.space_fst_label, &oracle_words);
      expect_identical(*static_cast<const fst::StdVectorFst *>(scorer.dictionary), *oracle);
    }
  }
}

// The Scorer's own automaton and count for a real English word model; words of
// two to four characters of the Chinese character model over its characters.
TEST(BuildLexicon, MatchesThePipelineOnFixtureModels) {
  const std::string root = VANTREL_LM_FIXTURES;
  if (!std::ifstream(root + "/fixtures.tsv").good()) {
    FAIL() << "lm fixtures missing at " << root;
  }
  const std::string english = root + "/models/en3-small.arpa";
  const Strings alphabet = with_space(letters("abcdefghijklmnopqrstuvwxyz'"));
  Scorer scorer(1.0, 0.0, english, alphabet);
  const Alphabet a = alphabet_of(alphabet);
  size_t oracle_words = 0;
  const auto oracle =
      pipeline_lexicon(vocabulary_of(english), a.char_map, true, a.space_fst_label, &oracle_words);
  EXPECT_EQ(scorer.get_dict_size(), oracle_words);
  expect_identical(*static_cast<const fst::StdVectorFst *>(scorer.dictionary), *oracle);

  Strings words = vocabulary_of(root + "/models/zh3-small.arpa");
  Strings chinese;  // the special tokens stay unspelled
  for (const std::string &w : words) {
    if (w[0] != '<') chinese.push_back(w);
  }
  std::mt19937 rng(16);
  std::uniform_int_distribution<size_t> pick(0, chinese.size() - 1);
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (int n = 2 + i % 3; n > 0; --n) word += chinese[pick(rng)];
    words.push_back(word);
  }
  SCOPED_TRACE("Chinese");
  expect_as_pipeline(words, with_space(chinese));
  expect_as_pipeline(words, chinese);
}

}  // namespace
