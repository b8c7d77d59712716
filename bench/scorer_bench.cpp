// Cost of the language-model scorer inside the search: a character 5-gram
// scored at every label, and word 3- and 5-grams with their lexicon, against the
// same decode without a scorer (beams 10 and 64). Each scorer benchmark also
// times the scorer-free decode of the same chunk in the same run and reports
// the slow-down as a ratio.
//
// Input: synthetic peaky CTC output over 29 labels (blank, separator, a-z,
// apostrophe) that spells sentences of the models' training text, so the
// lexicon keeps hypotheses alive; candidates cut at cumulative 0.999, at most
// 10 per frame; 1,000-frame chunks. Models and text come from the shared
// fixtures beside the clone (../shared/lm-fixtures); VANTREL_LM_FIXTURES
// names another folder.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ctc_beam_search_decoder.h"
#include "scorer.h"
#include "synthetic_ctc.h"

namespace {

using synthetic::Chunk;

constexpr size_t kChunkFrames = 1000;

std::string fixtures_dir() {
  if (const char *env = std::getenv("VANTREL_LM_FIXTURES")) return env;
  std::string here = __FILE__;  // <clone>/bench/scorer_bench.cpp
  for (int up = 0; up < 3; ++up) here = here.substr(0, here.find_last_of('/'));
  return here + "/shared/lm-fixtures";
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
Chunk make_chunk(const std::string &text, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Chunk chunk;
  std::vector<double> p(synthetic::kNumLabels);
  size_t pos = 0;
  auto emit = [&](int peak, double peak_mass) {
    const double total = synthetic::draw_noise(p, rng, uniform);
    synthetic::append_frame(chunk, p, total, peak, peak_mass, 0.999, 10);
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

struct Setup {
  std::string name;
  std::string model;
  std::string corpus;
  std::string separator;  // the character model separates words with '|'
};

double decode_seconds(const Chunk &chunk, size_t beam, Scorer *scorer, int reps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    PathTrie root;
    auto result = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, true, beam, 0, 1,
                                          0.999, scorer, nullptr);
    benchmark::DoNotOptimize(result);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

void run(benchmark::State &state, const Setup &setup, bool with_scorer) {
  const size_t beam = static_cast<size_t>(state.range(0));
  const std::string dir = fixtures_dir();
  const std::string text = read_text(dir + "/corpus/" + setup.corpus);
  if (text.empty()) {
    state.SkipWithError(("missing corpus in " + dir).c_str());
    return;
  }
  std::unique_ptr<Scorer> scorer;
  if (with_scorer) {
    std::streambuf *saved = std::cerr.rdbuf(nullptr);  // the loader's progress bar
    scorer = std::make_unique<Scorer>(1.0, 1.0, dir + "/models/" + setup.model,
                                      synthetic::alphabet(setup.separator));
    std::cerr.rdbuf(saved);
  }
  const Chunk chunk = make_chunk(text, 7);
  for (auto _ : state) {
    PathTrie root;
    auto result = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, true, beam, 0, 1,
                                          0.999, scorer.get(), nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(double(kChunkFrames) * state.iterations(), benchmark::Counter::kIsRate);
  if (with_scorer) {
    state.counters["slowdown"] = decode_seconds(chunk, beam, scorer.get(), 5) /
                                 decode_seconds(chunk, beam, nullptr, 5);
  }
}

const Setup kChar5{"char5", "char5-small.arpa", "en_tiny100.txt", "|"};
const Setup kWord3{"word3", "en3-small.arpa", "en_small800.txt", " "};
const Setup kWord5{"word5", "en5-tiny.arpa", "en_tiny100.txt", " "};

void BM_NoScorer(benchmark::State &state) { run(state, kWord3, false); }
void BM_Char5(benchmark::State &state) { run(state, kChar5, true); }
void BM_Word3Lexicon(benchmark::State &state) { run(state, kWord3, true); }
void BM_Word5Lexicon(benchmark::State &state) { run(state, kWord5, true); }

BENCHMARK(BM_NoScorer)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Char5)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word3Lexicon)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word5Lexicon)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
