// Load time and peak memory of a word-model Scorer against the model load
// alone, one measurement per process so that each peak is its own. Usage:
//   scorer_load scorer|model|pipeline|phases MODEL
//   scorer    Scorer(...) with the 29-label English alphabet "_", " ", a-z, "'"
//   model     lm::ngram::LoadVirtual alone, default configuration
//   pipeline  what the Scorer did before the direct lexicon build: the model
//             with its vocabulary, one chain per word, RmEpsilon, Determinize,
//             Minimize, then the step table
//   phases    the Scorer's steps timed one by one: model with vocabulary,
//             build_lexicon, LexiconSteps::build
// Prints one line: mode, seconds per step, peak resident memory (MB).
// bench/scorer_load_bench.py runs scorer, model and pipeline over generated
// vocabularies.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../tests/cpp/decoder/lexicon_pipeline.h"
#include "lexicon_builder.h"
#include "lexicon_steps.h"
#include "lm/model_factory.h"
#include "lm/model_interface.h"
#include "scorer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

std::vector<std::string> english_alphabet() {
  std::vector<std::string> labels = {"_", " "};
  for (char c = 'a'; c <= 'z'; ++c) labels.emplace_back(1, c);
  labels.emplace_back("'");
  return labels;
}

// Scorer's char_map: label id + 1, the space label's id + 1 kept apart.
std::unordered_map<std::string, int> char_map_of(const std::vector<std::string> &labels,
                                                 int *space_fst_label) {
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == " ") *space_fst_label = static_cast<int>(i) + 1;
    map[labels[i]] = static_cast<int>(i) + 1;
  }
  return map;
}

lm::ngram::Config quiet_config() {
  lm::ngram::Config config;
  config.messages = nullptr;
  config.show_progress = false;
  return config;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s scorer|model|pipeline|phases MODEL\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const char *model = argv[2];
  const std::vector<std::string> alphabet = english_alphabet();
  auto start = Clock::now();

  if (mode == "scorer") {
    Scorer scorer(1.0, 0.0, model, alphabet);
    const double total = seconds_since(start);
    std::printf("scorer total %.3f s  words %zu  peak %.0f MB\n", total, scorer.get_dict_size(),
                peak_mb());
    return 0;
  }
  if (mode == "model") {
    std::unique_ptr<lm::base::Model> lm(lm::ngram::LoadVirtual(model, quiet_config()));
    std::printf("model total %.3f s  peak %.0f MB\n", seconds_since(start), peak_mb());
    return 0;
  }
  if (mode != "pipeline" && mode != "phases") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }

  RetriveStrEnumerateVocab enumerate;
  lm::ngram::Config config = quiet_config();
  config.enumerate_vocab = &enumerate;
  std::unique_ptr<lm::base::Model> lm(lm::ngram::LoadVirtual(model, config));
  const double load = seconds_since(start);
  int space_fst_label = 0;
  const auto char_map = char_map_of(alphabet, &space_fst_label);

  start = Clock::now();
  size_t words = 0;
  const auto lexicon =
      mode == "pipeline"
          ? pipeline_lexicon(enumerate.vocabulary, char_map, true, space_fst_label, &words)
          : build_lexicon(enumerate.vocabulary, char_map, true, space_fst_label, &words);
  const double build = seconds_since(start);

  start = Clock::now();
  const auto steps = LexiconSteps::build(*lexicon);
  const double table = seconds_since(start);
  std::printf("%s model %.3f s  lexicon %.3f s  steps %.3f s  total %.3f s  words %zu  states %d  "
              "peak %.0f MB\n",
              mode.c_str(), load, build, table, load + build + table, words, lexicon->NumStates(),
              peak_mb());
  return steps == nullptr;
}
