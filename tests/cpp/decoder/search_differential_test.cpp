// The optimised search against the straightforward one (reference_search.h)
// on random streams cut into random chunks, empty chunks among them, single
// and batch: every hot-word mode and window, character and word models, with
// and without a lexicon, hot words edited between chunks. Beams and scores
// must agree to the last bit; and each stream must decode as the same stream
// without its empty chunks.
#include <algorithm>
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

// A stream cut into chunks at random. Cuts may fall on each other or on the
// ends of the stream, which makes empty chunks: first, in the middle, last,
// several in a row.
struct Step {
  Chunk chunk;
  bool first;          // the start flag this step is decoded with
  bool empty;
  bool bare_first;     // a chunk with frames: its flag in the stream without empty chunks
};

struct Coverage {
  int empty_first = 0, empty_middle = 0, empty_last = 0, empty_runs = 0, flagged_empty = 0,
      flag_moved = 0, rounds_without_empty = 0, batch_rounds = 0;
};

std::vector<Step> random_chunking(std::mt19937 &rng, const Chunk &stream, Coverage &seen) {
  const size_t frames = stream.log_probs.size();
  std::vector<size_t> cuts;
  for (int k = rng() % 4; k > 0; --k) cuts.push_back(1 + rng() % (frames - 1));
  // One draw in six has no empty chunk: the plain chunked stream.
  const int empties = rng() % 6 == 0 ? 0 : 1 + rng() % 4;
  for (int e = 0; e < empties; ++e) {
    switch (rng() % 4) {
      case 0: cuts.push_back(0); break;
      case 1: cuts.push_back(frames); break;
      default: cuts.push_back(cuts.empty() ? 1 + rng() % (frames - 1) : cuts[rng() % cuts.size()]);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(frames);
  std::vector<Step> steps;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    Step step;
    step.empty = cuts[k] == cuts[k + 1];
    for (size_t t = cuts[k]; t < cuts[k + 1]; ++t) {
      step.chunk.log_probs.push_back(stream.log_probs[t]);
      step.chunk.labels.push_back(stream.labels[t]);
    }
    step.first = false;
    step.bare_first = false;
    steps.push_back(std::move(step));
  }
  // The first chunk with frames starts the stream; a later one may start it
  // over on the same root. An empty chunk just before a start may carry the
  // flag instead of (or as well as) the chunk: nothing comes between them.
  // Any other empty chunk goes without the flag, which it would otherwise
  // bring to a root in the middle of a stream.
  bool started = false;
  for (size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].empty) continue;
    steps[k].bare_first = steps[k].first = !started || rng() % 5 == 0;
    started = true;
    if (!steps[k].first) continue;
    bool carried = false;
    for (size_t e = k; e-- > 0 && steps[e].empty;) {
      steps[e].first = rng() % 2 == 0;
      carried = carried || steps[e].first;
    }
    if (carried && rng() % 2 == 0) {
      steps[k].first = false;
      ++seen.flag_moved;
    }
  }
  bool any_empty = false;
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!steps[k].empty) continue;
    any_empty = true;
    seen.flagged_empty += steps[k].first;
    if (k == 0) ++seen.empty_first;
    else if (k + 1 == steps.size()) ++seen.empty_last;
    else ++seen.empty_middle;
    if (k > 0 && steps[k - 1].empty) ++seen.empty_runs;
  }
  seen.rounds_without_empty += !any_empty;
  return steps;
}

// Equal scores in the same order, and at each score the same label sequences:
// hypotheses tied on score may come in another order.
void expect_same_ties_aside(const Result &got, const Result &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got[i].first, &want[i].first, sizeof(double)), 0)
        << "beam " << i << ": " << got[i].first << " vs " << want[i].first;
  }
  for (size_t begin = 0, end; begin < got.size(); begin = end) {
    for (end = begin + 1; end < got.size() && got[end].first == got[begin].first;) ++end;
    std::vector<std::vector<int>> a, b;
    for (size_t i = begin; i < end; ++i) {
      a.push_back(got[i].second);
      b.push_back(want[i].second);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "beams " << begin << " to " << end - 1 << ", tied at " << got[begin].first;
  }
}

// One stream decoded three ways: with its empty chunks by the optimised
// search (single or batch) and by the reference, and without them by the
// optimised search.
struct StreamUnderTest {
  std::vector<Step> steps;
  PathTrie fast_root, plain_root, bare_root;
  // The stream without empty chunks, as of now: its last beam, and whether
  // the beam in the root is still that one (a flagged empty chunk may have
  // started the root since; the reference alone judges that chunk).
  Result bare_beam{{static_cast<double>(num_min), {}}};
  bool bare_beam_current = true;

  // fast: what the optimised search returned for step k.
  void check(size_t k, const Result &fast, size_t beam, int space_label, double cutoff,
             Scorer *lm, HotWordsScorer *hot) {
    const Step &step = steps[k];
    SCOPED_TRACE("chunk " + std::to_string(k) + " of " + std::to_string(steps.size()) + ", " +
                 std::to_string(step.chunk.log_probs.size()) + " frames" +
                 (step.first ? ", start flag" : ""));
    const Result plain = reference::decode(step.chunk.log_probs, step.chunk.labels, plain_root,
                                           step.first, beam, 0, space_label, cutoff, lm, hot);
    expect_same(fast, plain);
    if (step.empty) {
      if (step.first) bare_beam_current = false;
      // The beam as it stood, sorted afresh.
      if (bare_beam_current) expect_same_ties_aside(fast, bare_beam);
      return;
    }
    // The trees are the same, so the beams are the same to the last bit, in
    // the same order.
    bare_beam = ctc_beam_search_decoder(step.chunk.log_probs, step.chunk.labels, bare_root,
                                        step.bare_first, beam, 0, space_label, cutoff, lm, hot);
    bare_beam_current = true;
    expect_same(fast, bare_beam);
  }
};

TEST_F(SearchDifferential, RandomChunkingsMatchThePlainSearchAndTheStreamWithoutEmptyChunks) {
  ASSERT_TRUE(char_model_->is_character_based());
  ASSERT_FALSE(word_model_->is_character_based());
  ASSERT_NE(word_model_->dictionary, nullptr);
  Scorer *models[] = {nullptr, char_model_.get(), word_model_.get(), bare_word_model_.get()};
  const int windows[] = {-1, 0, 1, 2, 3, 4, 7, 60};
  const double cutoffs[] = {0.999, 0.9, 0.99999};
  std::mt19937 rng(2024);
  Coverage seen;
  for (int round = 0; round < 400; ++round) {
    Scorer *lm = models[round % 4];
    const bool character_mode = (round / 4) % 2 == 0;
    const int window = windows[(round / 8) % 8];
    const int hot_space = rng() % 3 == 0 ? -1 : kSpace;
    const int space_label = rng() % 4 == 0 ? -1 : kSpace;
    const size_t beam = 1 + rng() % 12;
    const double cutoff = cutoffs[rng() % 3];
    const bool with_hot_words = rng() % 6 != 0;
    // One round in three decodes three streams together through the batch.
    const bool batch = rng() % 3 == 0;
    HotWordsScorer hot(with_hot_words ? random_hot_words(rng) : HotWords{}, kAlphabet, window,
                       hot_space, character_mode);
    SCOPED_TRACE("round " + std::to_string(round) + " window " + std::to_string(window) +
                 (character_mode ? " character" : " word") + " mode" +
                 (batch ? ", batch" : ", single"));
    const size_t stream_count = batch ? 3 : 1;
    std::vector<std::unique_ptr<StreamUnderTest>> streams;
    size_t steps = 0;
    for (size_t i = 0; i < stream_count; ++i) {
      streams.push_back(std::make_unique<StreamUnderTest>());
      streams[i]->steps = random_chunking(rng, random_chunk(rng, 4 + rng() % 60), seen);
      steps = std::max(steps, streams[i]->steps.size());
    }
    // Streams of a batch with fewer chunks end with empty ones.
    for (auto &stream : streams) stream->steps.resize(steps, Step{Chunk{}, false, true, false});
    seen.batch_rounds += batch;

    for (size_t k = 0; k < steps; ++k) {
      std::vector<Result> fast;
      if (batch) {
        std::vector<std::vector<std::vector<double>>> log_probs;
        std::vector<std::vector<std::vector<int>>> labels;
        std::vector<PathTrie *> roots;
        std::vector<bool> first;
        for (auto &stream : streams) {
          log_probs.push_back(stream->steps[k].chunk.log_probs);
          labels.push_back(stream->steps[k].chunk.labels);
          roots.push_back(&stream->fast_root);
          first.push_back(stream->steps[k].first);
        }
        fast = ctc_beam_search_decoder_batch(log_probs, labels, roots, first, beam, 1 + rng() % 3,
                                             0, space_label, cutoff, lm, &hot);
      } else {
        const Step &step = streams[0]->steps[k];
        fast.push_back(ctc_beam_search_decoder(step.chunk.log_probs, step.chunk.labels,
                                               streams[0]->fast_root, step.first, beam, 0,
                                               space_label, cutoff, lm, &hot));
      }
      ASSERT_EQ(fast.size(), stream_count);
      for (size_t i = 0; i < stream_count; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        streams[i]->check(k, fast[i], beam, space_label, cutoff, lm, &hot);
      }
      if (HasFailure()) return;
      // Edited between chunks: every root of the step saw the same words.
      if (!hot.hotwords_dict.empty() && rng() % 3 == 0) edit_in_place(hot.hotwords_dict, rng);
    }
  }
  // The draws keep meeting every place an empty chunk can take.
  EXPECT_GT(seen.empty_first, 50);
  EXPECT_GT(seen.empty_middle, 50);
  EXPECT_GT(seen.empty_last, 50);
  EXPECT_GT(seen.empty_runs, 50);
  EXPECT_GT(seen.flagged_empty, 20);
  EXPECT_GT(seen.flag_moved, 10);
  EXPECT_GT(seen.rounds_without_empty, 20);
  EXPECT_GT(seen.batch_rounds, 50);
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
