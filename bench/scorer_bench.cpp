// Cost of the scorers inside the search: a character 5-gram scored at every
// label, word 3- and 5-grams with their lexicon, character-mode hot words alone
// and on top of the word 3-gram, against the same decode without them. Each
// benchmark also times its baseline on the same chunk in the same run and
// reports the slow-down as a ratio: the scorer-free decode for a language
// model or hot words alone, the decode without hot words for hot words on top
// of a model. `allocs_per_frame` counts heap allocations of one decode.
//
// Input: synthetic peaky CTC output over 29 labels (blank, separator, a-z,
// apostrophe) that spells sentences of the models' training text, so the
// lexicon keeps hypotheses alive; candidates cut at cumulative 0.999, at most
// 10 per frame; 1,000-frame chunks. Models and text come from the
// repository's tests/data/lm-fixtures; the environment variable
// VANTREL_LM_FIXTURES names another folder. The hot words are 20 words of 6-11 letters of the
// stream's own text, each worth 2.0, with a window of the longest one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ctc_beam_search_decoder.h"
#include "hotwords.h"
#include "scorer.h"
#include "synthetic_ctc.h"

// Heap allocations of this program, for allocs_per_frame. GCC takes the
// replaced pair for mismatched once inlined into callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<size_t> g_allocations{0};

void *operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

using synthetic::Chunk;

constexpr size_t kChunkFrames = 1000;

std::string fixtures_dir() {
  if (const char *env = std::getenv("VANTREL_LM_FIXTURES")) return env;
  return VANTREL_LM_FIXTURES;
}

int label_of(char c) {
  if (c == ' ') return 1;
  if (c >= 'a' && c <= 'z') return 2 + (c - 'a');
  if (c == '\'') return 28;
  return -1;
}

// Every character of the text becomes one frame peaked at its label followed by
// one or two confident blank frames; the rest of each frame's mass is spread
// over random labels, then the frame is pruned the way callers prune.
Chunk make_chunk(const std::string &text, unsigned seed, double cutoff = 0.999,
                 size_t top_n = 10) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Chunk chunk;
  std::vector<double> p(synthetic::kNumLabels);
  size_t pos = 0;
  auto emit = [&](int peak, double peak_mass) {
    const double total = synthetic::draw_noise(p, rng, uniform);
    synthetic::append_frame(chunk, p, total, peak, peak_mass, cutoff, top_n);
  };
  while (chunk.labels.size() < kChunkFrames) {
    const int label = label_of(text[pos++ % text.size()]);
    if (label < 0) continue;
    emit(label, 0.55 + 0.44 * uniform(rng));
    const int blanks = 1 + (uniform(rng) < 0.5);
    for (int b = 0; b < blanks && chunk.labels.size() < kChunkFrames; ++b) {
      emit(0, 0.99 + 0.0099 * uniform(rng));
    }
  }
  return chunk;
}

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::string text, line;
  while (std::getline(in, line)) {
    if (!line.empty()) text += line + " ";
  }
  return text;
}

// Words of 6-11 letters of the text, 20 of them spread over its sorted vocabulary.
std::unordered_map<std::string, float> hot_words_of(const std::string &text) {
  std::istringstream in(text);
  std::set<std::string> words;
  std::string word;
  while (in >> word) {
    if (word.size() >= 6 && word.size() <= 11 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.insert(word);
    }
  }
  std::vector<std::string> sorted(words.begin(), words.end());
  std::unordered_map<std::string, float> hot;
  for (size_t i = 0; i < 20 && !sorted.empty(); ++i) hot[sorted[i * sorted.size() / 20]] = 2.0f;
  return hot;
}

struct Setup {
  std::string name;
  std::string model;  // empty: no language model
  std::string corpus;
  std::string separator;  // the character model separates words with '|'
  bool hot_words = false;
  double cutoff = 0.999;
  size_t top_n = 10;
};

struct Decode {
  Scorer *lm;
  HotWordsScorer *hot;
};

double decode_seconds(const Chunk &chunk, size_t beam, Decode d, int reps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    PathTrie root;
    auto result = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, true, beam, 0, 1,
                                          0.999, d.lm, d.hot);
    benchmark::DoNotOptimize(result);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

void run(benchmark::State &state, const Setup &setup) {
  const size_t beam = static_cast<size_t>(state.range(0));
  const std::string dir = fixtures_dir();
  const std::string text = read_text(dir + "/corpus/" + setup.corpus);
  if (text.empty()) {
    state.SkipWithError(("missing corpus in " + dir).c_str());
    return;
  }
  std::unique_ptr<Scorer> scorer;
  if (!setup.model.empty()) {
    std::streambuf *saved = std::cerr.rdbuf(nullptr);  // the loader's progress bar
    scorer = std::make_unique<Scorer>(1.0, 1.0, dir + "/models/" + setup.model,
                                      synthetic::alphabet(setup.separator));
    std::cerr.rdbuf(saved);
  }
  std::unique_ptr<HotWordsScorer> hot;
  if (setup.hot_words) {
    const auto words = hot_words_of(text);
    int window = 0;
    for (const auto &w : words) window = std::max(window, static_cast<int>(w.first.size()));
    hot = std::make_unique<HotWordsScorer>(words, synthetic::alphabet(setup.separator), window, 1,
                                           true);
  }
  const Decode full{scorer.get(), hot.get()};
  const Chunk chunk = make_chunk(text, 7, setup.cutoff, setup.top_n);
  for (auto _ : state) {
    PathTrie root;
    auto result = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, true, beam, 0, 1,
                                          0.999, full.lm, full.hot);
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(double(kChunkFrames) * state.iterations(), benchmark::Counter::kIsRate);
  const size_t before = g_allocations.load();
  decode_seconds(chunk, beam, full, 1);
  state.counters["allocs_per_frame"] = double(g_allocations.load() - before) / kChunkFrames;
  if (full.lm != nullptr || full.hot != nullptr) {
    // Hot words on top of a model are measured against the model alone.
    const Decode baseline{full.hot != nullptr ? full.lm : nullptr, nullptr};
    state.counters["slowdown"] =
        decode_seconds(chunk, beam, full, 5) / decode_seconds(chunk, beam, baseline, 5);
  }
}

const Setup kNone{"none", "", "en_small800.txt", " "};
const Setup kChar5{"char5", "char5-small.arpa", "en_tiny100.txt", "|"};
const Setup kWord3{"word3", "en3-small.arpa", "en_small800.txt", " "};
const Setup kWord5{"word5", "en5-tiny.arpa", "en_tiny100.txt", " "};
const Setup kHot{"hot", "", "en_small800.txt", " ", true};
const Setup kWord3Hot{"word3+hot", "en3-small.arpa", "en_small800.txt", " ", true};
const Setup kWord3Wide{"word3 to 0.99999", "en3-small.arpa", "en_small800.txt", " ", false,
                       0.99999, 29};
const Setup kNoneWide{"none to 0.99999", "", "en_small800.txt", " ", false, 0.99999, 29};

void BM_NoScorer(benchmark::State &state) { run(state, kNone); }
void BM_Char5(benchmark::State &state) { run(state, kChar5); }
void BM_Word3Lexicon(benchmark::State &state) { run(state, kWord3); }
void BM_Word5Lexicon(benchmark::State &state) { run(state, kWord5); }
void BM_HotWords(benchmark::State &state) { run(state, kHot); }
void BM_Word3LexiconHotWords(benchmark::State &state) { run(state, kWord3Hot); }
void BM_Word3LexiconWide(benchmark::State &state) { run(state, kWord3Wide); }
void BM_NoScorerWide(benchmark::State &state) { run(state, kNoneWide); }

BENCHMARK(BM_NoScorer)->Arg(10)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Char5)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word3Lexicon)->Arg(10)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word5Lexicon)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotWords)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word3LexiconHotWords)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word3LexiconWide)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoScorerWide)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
