// The optimised search against the straightforward one (reference_search.h)
// on random streams: every hot-word mode and window, character and word
// models, with and without a lexicon, hot words edited between chunks. Beams
// and scores must agree to the last bit.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ctc_beam_search_decoder.h"
#include "hotword_index.h"
#include "hotwords.h"
#include "path_trie.h"
#include "reference_search.h"
#include "scorer.h"

namespace {

using Result = std::vector<std::pair<double, std::vector<int>>>;
using HotWords = std::unordered_map<std::string, float>;

// Blank, separator, letters; then texts that are several characters, prefixes
// of each other, empty, or spell the pad token.
const std::vector<std::string> kAlphabet = {"_", " ", "a", "b", "c", "d", "e",
                                            "ab", "é", "<", "s", ">", ""};
constexpr int kSpace = 1;
const std::vector<std::string> kLetters = {"a", "b", "c", "d", "e"};

// A random 3-gram ARPA model over tokens: every bigram's words are unigrams,
// every trigram's two bigrams exist.
std::string write_model(const std::string &name, const std::vector<std::string> &tokens,
                        unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> prob(-2.5, -0.1), backoff(-0.8, 0.0);
  std::vector<std::string> unigrams = {"<unk>", "<s>", "</s>"};
  unigrams.insert(unigrams.end(), tokens.begin(), tokens.end());
  std::set<std::pair<std::string, std::string>> bigrams;
  std::uniform_int_distribution<size_t> pick(1, unigrams.size() - 1);
  while (bigrams.size() < tokens.size() * 3) {
    const std::string a = unigrams[pick(rng)], b = unigrams[pick(rng)];
    if (b == "<s>" || a == "</s>") continue;
    bigrams.emplace(a, b);
  }
  std::vector<std::vector<std::string>> trigrams;
  for (const auto &ab : bigrams) {
    for (const auto &bc : bigrams) {
      if (bc.first == ab.second && rng() % 3 == 0) trigrams.push_back({ab.first, ab.second, bc.second});
    }
  }
  const std::string path = testing::TempDir() + name;
  std::ofstream out(path);
  out << "\\data\\\nngram 1=" << unigrams.size() << "\nngram 2=" << bigrams.size()
      << "\nngram 3=" << trigrams.size() << "\n\n\\1-grams:\n";
  for (const auto &u : unigrams) {
    out << (u == "<s>" ? -99.0 : prob(rng)) << "\t" << u << "\t" << backoff(rng) << "\n";
  }
  out << "\n\\2-grams:\n";
  for (const auto &b : bigrams) out << prob(rng) << "\t" << b.first << " " << b.second << "\t" << backoff(rng) << "\n";
  out << "\n\\3-grams:\n";
  for (const auto &t : trigrams) out << prob(rng) << "\t" << t[0] << " " << t[1] << " " << t[2] << "\n";
  out << "\n\\end\\\n";
  return path;
}

std::vector<std::string> random_words(std::mt19937 &rng, size_t count) {
  std::set<std::string> words;
  while (words.size() < count) {
    std::string w;
    const int length = 1 + rng() % 4;
    for (int i = 0; i < length; ++i) w += kLetters[rng() % kLetters.size()];
    words.insert(w);
  }
  return {words.begin(), words.end()};
}

// Texts that the tree can spell (runs of label texts, sometimes with the
// separator) and a few it cannot, the empty text and the pad token.
HotWords random_hot_words(std::mt19937 &rng) {
  std::uniform_real_distribution<float> weight(-3.0f, 5.0f);
  HotWords words;
  const size_t count = 1 + rng() % 12;
  while (words.size() < count) {
    std::string text;
    switch (rng() % 10) {
      case 0: text = ""; break;
      case 1: text = "<s>"; break;
      case 2: text = "zq"; break;
      default: {
        const int length = 1 + rng() % 5;
        for (int i = 0; i < length; ++i) text += kAlphabet[1 + rng() % (kAlphabet.size() - 1)];
      }
    }
    words[text] = weight(rng);
  }
  return words;
}

void edit_in_place(HotWords &words, std::mt19937 &rng) {
  std::uniform_real_distribution<float> weight(-3.0f, 5.0f);
  switch (rng() % 3) {
    case 0: words.erase(words.begin()); break;
    case 1: words.begin()->second = weight(rng); break;
    default: words[kLetters[rng() % kLetters.size()] + kLetters[rng() % kLetters.size()]] = weight(rng);
  }
}

struct Chunk {
  std::vector<std::vector<double>> log_probs;
  std::vector<std::vector<int>> labels;
};

// Peaky frames: blank or one label takes most of the mass, a few others share
// the rest, most probable first.
Chunk random_chunk(std::mt19937 &rng, size_t frames) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Chunk chunk;
  for (size_t t = 0; t < frames; ++t) {
    std::map<int, double> p;
    const int peak = rng() % 2 == 0 ? 0 : 1 + rng() % (kAlphabet.size() - 1);
    const double peak_mass = 0.4 + 0.59 * uniform(rng);
    p[peak] = peak_mass;
    const int others = 1 + rng() % 5;
    for (int k = 0; k < others; ++k) {
      p[rng() % kAlphabet.size()] += (1.0 - peak_mass) / others;
    }
    std::vector<std::pair<double, int>> sorted;
    for (const auto &e : p) sorted.emplace_back(e.second, e.first);
    std::sort(sorted.rbegin(), sorted.rend());
    chunk.log_probs.emplace_back();
    chunk.labels.emplace_back();
    for (const auto &e : sorted) {
      chunk.log_probs.back().push_back(std::log(e.first));
      chunk.labels.back().push_back(e.second);
    }
  }
  return chunk;
}

void expect_same(const Result &fast, const Result &plain) {
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(std::memcmp(&fast[i].first, &plain[i].first, sizeof(double)), 0)
        << "beam " << i << ": " << fast[i].first << " vs " << plain[i].first;
    EXPECT_EQ(fast[i].second, plain[i].second) << "beam " << i;
  }
}

class SearchDifferential : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 rng(11);
    const std::vector<std::string> chars = {"a", "b", "c", "d", "e", "é", "<", "s", ">"};
    char_model_ = std::make_unique<Scorer>(0.7, 0.3, write_model("diff_chars.arpa", chars, 1),
                                           kAlphabet);
    word_model_ = std::make_unique<Scorer>(0.9, 1.5,
                                           write_model("diff_words.arpa", random_words(rng, 25), 2),
                                           kAlphabet);
    // The same words without a lexicon.
    bare_word_model_ = std::make_unique<Scorer>(
        0.9, 1.5, write_model("diff_words2.arpa", random_words(rng, 25), 3), kAlphabet);
    bare_word_model_->replace_dictionary(nullptr);
  }
  static void TearDownTestSuite() {
    char_model_.reset();
    word_model_.reset();
    bare_word_model_.reset();
  }
  static std::unique_ptr<Scorer> char_model_, word_model_, bare_word_model_;
};
std::unique_ptr<Scorer> SearchDifferential::char_model_, SearchDifferential::word_model_,
    SearchDifferential::bare_word_model_;

TEST_F(SearchDifferential, RandomStreamsMatchThePlainSearch) {
  ASSERT_TRUE(char_model_->is_character_based());
  ASSERT_FALSE(word_model_->is_character_based());
  ASSERT_NE(word_model_->dictionary, nullptr);
  Scorer *models[] = {nullptr, char_model_.get(), word_model_.get(), bare_word_model_.get()};
  const int windows[] = {-1, 0, 1, 2, 3, 4, 7, 60};
  const double cutoffs[] = {0.999, 0.9, 0.99999};
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    Scorer *lm = models[round % 4];
    const bool character_mode = (round / 4) % 2 == 0;
    const int window = windows[(round / 8) % 8];
    const int hot_space = rng() % 3 == 0 ? -1 : kSpace;
    const int space_label = rng() % 4 == 0 ? -1 : kSpace;
    const size_t beam = 1 + rng() % 12;
    const double cutoff = cutoffs[rng() % 3];
    const bool with_hot_words = rng() % 6 != 0;
    HotWordsScorer hot(with_hot_words ? random_hot_words(rng) : HotWords{}, kAlphabet, window,
                       hot_space, character_mode);
    SCOPED_TRACE("round " + std::to_string(round) + " window " + std::to_string(window) +
                 (character_mode ? " character" : " word") + " mode");
    PathTrie fast_root, plain_root;
    for (int chunk_index = 0; chunk_index < 3; ++chunk_index) {
      const Chunk chunk = random_chunk(rng, 4 + rng() % 30);
      // A stream may start over on the same root.
      const bool first = chunk_index == 0 || rng() % 5 == 0;
      const Result fast = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, fast_root, first,
                                                  beam, 0, space_label, cutoff, lm, &hot);
      const Result plain = reference::decode(chunk.log_probs, chunk.labels, plain_root, first,
                                             beam, 0, space_label, cutoff, lm, &hot);
      expect_same(fast, plain);
      if (HasFailure()) return;
      if (!hot.hotwords_dict.empty() && rng() % 2 == 0) edit_in_place(hot.hotwords_dict, rng);
    }
  }
}

// What counts as a changed map: any key or weight bit, whatever the order.
TEST(HotWordIndex, KnowsWhetherAMapChanged) {
  HotWords words = {{"ab", 1.0f}, {"cd", 2.0f}, {"nan", std::nanf("")}, {"", -0.0f}};
  const HotWordIndex index(words);
  EXPECT_TRUE(index.indexes(words));
  HotWords reordered;
  for (auto it = words.begin(); it != words.end(); ++it) reordered.insert(*it);
  reordered.rehash(64);
  EXPECT_TRUE(index.indexes(reordered));
  const std::vector<std::pair<const char *, std::function<void(HotWords &)>>> edits = {
      {"weight", [](HotWords &w) { w["cd"] = 2.5f; }},
      {"sign of zero", [](HotWords &w) { w[""] = 0.0f; }},
      {"renamed key", [](HotWords &w) { w.erase("ab"); w["ba"] = 1.0f; }},
      {"added", [](HotWords &w) { w["x"] = 1.0f; }},
      {"removed", [](HotWords &w) { w.erase("cd"); }},
  };
  for (const auto &edit : edits) {
    HotWords changed = words;
    edit.second(changed);
    EXPECT_FALSE(index.indexes(changed)) << edit.first;
  }
}

// Every node of random trees, scored by the index and by the strings.
TEST(HotWordIndex, MatchesTheStringScoreAtEveryNode) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    PathTrie root;
    std::vector<PathTrie *> nodes{&root};
    for (int i = 0; i < 60; ++i) {
      PathTrie *parent = nodes[rng() % nodes.size()];
      nodes.push_back(parent->get_path_trie(1 + rng() % (kAlphabet.size() - 1)));
    }
    const HotWords words = random_hot_words(rng);
    const HotWordIndex index(words);
    for (int window : {-2, 0, 1, 2, 3, 5, 9, 1000}) {
      for (int space : {-1, kSpace, 3}) {
        for (bool character_mode : {true, false}) {
          HotWordsScorer hot(words, kAlphabet, window, space, character_mode);
          for (PathTrie *node : nodes) {
            const auto ngram = hot.make_ngram(node);
            const float plain = hot.get_hotwords_score(ngram.second, ngram.first);
            const float fast = character_mode
                                   ? index.character_score(node, window, space, kAlphabet)
                                   : index.word_score(node, window, space, kAlphabet);
            ASSERT_EQ(std::memcmp(&plain, &fast, sizeof(float)), 0)
                << "round " << round << " window " << window << " space " << space
                << (character_mode ? " character" : " word") << " mode: " << plain << " vs "
                << fast;
          }
        }
      }
    }
  }
}

}  // namespace
