// Load time of binary model files against their ARPA text, and scoring speed
// of every binary model type (type 1 when the fixtures have a rest/ folder). Usage:
//   lm_binary_bench [FIXTURES_DIR]      (default the repository's tests/data/lm-fixtures)
//   lm_binary_bench --arpa BIG.arpa QUERIES
// The second form loads a large ARPA (e.g. from bench/lm_make_arpa.py),
// writes the probing tables it built as a type-0 binary file (a writer kept
// here, for measuring only), loads that back, checks that both answer every
// query identically and compares load times and speed. Prints one line per
// measurement; ratios are against the ARPA load measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lm/config.h"
#include "lm/enumerate_vocab.h"
#include "lm/model_factory.h"
#include "lm/model_interface.h"
#include "lm/probing_model.h"
#include "lm/state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

lm::base::Model *Load(const std::string &path) {
  lm::ngram::Config config;
  config.messages = nullptr;
  config.show_progress = false;
  config.arpa_complain = lm::ngram::Config::NONE;
  return lm::ngram::LoadVirtual(path.c_str(), config);
}

// Median wall time of one load, repeated for at least `budget` seconds.
double LoadTime(const std::string &path, double budget) {
  // Takes at least five samples even when one load outlasts the budget, then keeps loading until
  // the budget has passed. Each model is destroyed before the next load starts, so only one copy
  // is resident at a time.
  std::vector<double> times;
  const auto start = Clock::now();
  while (times.size() < 5 || Seconds(start) < budget) {
    const auto t = Clock::now();
    std::unique_ptr<lm::base::Model> model(Load(path));
    times.push_back(Seconds(t));
  }
  // Picks the median after sorting. With seven samples, times[3] is the fourth-fastest load, so a
  // few slow outliers do not move the result.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::vector<std::vector<std::string>> ReadQueries(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  std::string line, word;
  // Each line becomes one query split on whitespace. An empty line gives an empty query, which
  // scores no words but is still visited.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    out.emplace_back();
    while (words >> word) out.back().push_back(word);
  }
  return out;
}

// Words scored per second, each query from the begin-sentence state.
double QueriesPerSecond(const lm::base::Model &model, const std::vector<std::vector<std::string>> &queries,
                        double budget) {
  std::vector<std::vector<lm::WordIndex>> ids;
  std::size_t words = 0;
  for (const auto &query : queries) {
    ids.emplace_back();
    // Words are mapped to indices before the clock starts, so the timed loop measures scoring
    // only, not vocabulary lookups.
    for (const auto &word : query) ids.back().push_back(model.BaseVocabulary().Index(word));
    words += query.size();
  }
  // The volatile sink keeps the compiler from discarding the scores as unused work.
  volatile float sink = 0.0f;
  std::size_t scored = 0;
  const auto start = Clock::now();
  do {
    // The clock is checked only once per 20 passes over all queries, and each pass adds the total
    // word count to scored.
    for (int rep = 0; rep < 20; ++rep) {
      for (const auto &query : ids) {
        lm::ngram::State state, out;
        // Every query restarts from a copy of the model's begin-sentence state. After each word,
        // the output state becomes the next input.
        std::memcpy(&state, model.BeginSentenceMemory(), sizeof(state));
        float total = 0.0f;
        for (lm::WordIndex id : query) {
          total += model.BaseScore(&state, id, &out);
          state = out;
        }
        sink = sink + total;
      }
      scored += words;
    }
  } while (Seconds(start) < budget);
  // Divides the words scored by the full elapsed time, which covers whole batches of 20 passes and
  // so can slightly exceed the budget.
  return scored / Seconds(start);
}

struct WordList : public lm::EnumerateVocab {
  // Records the words in the order the loader reports them and ignores the index. The round trip
  // later compares two of these lists element by element.
  void Add(lm::WordIndex, const StringPiece &word) override { words.push_back(word.as_string()); }
  std::vector<std::string> words;
};

std::vector<uint64_t> ArpaCounts(const std::string &path) {
  std::ifstream in(path);
  std::vector<uint64_t> counts;
  std::string line;
  while (std::getline(in, line)) {
    // Reads the ARPA header lines of the form "ngram N=count". For example, "ngram 2=1500" yields
    // 1500. One count is pushed per order, in file order.
    if (line.rfind("ngram ", 0) == 0) counts.push_back(std::stoull(line.substr(line.find('=') + 1)));
    // Stops at the unigram section, so only the header is read, however large the file is.
    if (line.rfind("\\1-grams:", 0) == 0) break;
  }
  return counts;
}

template <class T> void Put(std::string &out, const T &value) {
  // Appends the raw bytes of the value in host byte order. The file is therefore only meant to be
  // read back on the same kind of machine.
  out.append(reinterpret_cast<const char *>(&value), sizeof(T));
}

// Dumps a probing model built from ARPA text in the binary layout it already
// has in memory: header, vocabulary table, unigrams, one table per order, strings.
void WriteProbingBinary(const lm::ngram::ProbingModel &model, const std::vector<uint64_t> &counts, float multiplier,
                        const std::vector<std::string> &words, const std::string &path) {
  // Keeps the first 51 bytes of the literal. The resize that follows pads with zero bytes to 56,
  // where the fixed fields begin.
  std::string out("mmap lm http://kheafield.com/code format version 5\n", 51);
  out.resize(56, '\0');
  Put(out, 0.0f), Put(out, 1.0f), Put(out, -0.5f), Put(out, uint32_t(1)), Put(out, uint32_t(0xFFFFFFFFu));
  Put(out, uint32_t(0)), Put(out, uint64_t(1));
  // One byte holds the number of orders, followed by three zero bytes so the next field starts
  // four bytes later.
  Put(out, uint8_t(counts.size())), out.append(3, '\0');
  Put(out, multiplier), Put(out, int32_t(0)), Put(out, uint8_t(1)), out.append(3, '\0'), Put(out, uint32_t(0));
  for (uint64_t c : counts) Put(out, c);
  // Rounds the length up to a multiple of 8. For example, 101 bytes become 104, so the tables that
  // follow start on an 8-byte boundary.
  out.resize((out.size() + 7) / 8 * 8, '\0');
  const auto &vocab = model.GetVocabulary();
  Put(out, uint32_t(0)), Put(out, uint32_t(vocab.Size()));
  out.append(reinterpret_cast<const char *>(vocab.Table().Begin()), vocab.Table().Buckets() * sizeof(lm::ngram::VocabEntry));
  const auto &t = model.GetSearch().Tables();
  // Writes one unigram entry more than the ARPA's unigram count. This requires counts to be
  // non-empty.
  out.append(reinterpret_cast<const char *>(t.unigrams), (counts[0] + 1) * sizeof(lm::ngram::ProbBackoff));
  // Middle tables cover orders 2 to order-1, stored at index n-2. A 3-gram model has one middle
  // table, middle[0]; the highest order goes in longest.
  for (unsigned n = 2; n < t.order; ++n)
    out.append(reinterpret_cast<const char *>(t.middle[n - 2].Begin()), t.middle[n - 2].Buckets() * sizeof(lm::ngram::MiddleEntry));
  out.append(reinterpret_cast<const char *>(t.longest.Begin()), t.longest.Buckets() * sizeof(lm::ngram::LongestEntry));
  // Words are written NUL-terminated, in the order the loader enumerated them.
  for (const auto &word : words) out.append(word.c_str(), word.size() + 1);
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Returns 1 if the ARPA did not load as a probing model, if the vocabulary differs after
// reloading, or if any score differs. Otherwise it prints the comparison and returns 0.
int LargeModel(const std::string &arpa, const std::string &query_path) {
  const auto queries = ReadQueries(query_path);
  WordList list;
  lm::ngram::Config config;
  config.messages = nullptr;
  config.enumerate_vocab = &list;
  auto start = Clock::now();
  std::unique_ptr<lm::base::Model> text(lm::ngram::LoadVirtual(arpa.c_str(), config));
  const double arpa_time = Seconds(start);
  const auto *probing = dynamic_cast<const lm::ngram::ProbingModel *>(text.get());
  if (!probing) return 1;
  // The binary file is written next to the ARPA file and overwrites any earlier one with that
  // name.
  const std::string binary = arpa + ".probing.bin";
  WriteProbingBinary(*probing, ArpaCounts(arpa), config.probing_multiplier, list.words, binary);
  WordList again;
  config.enumerate_vocab = &again;
  start = Clock::now();
  std::unique_ptr<lm::base::Model> mapped(lm::ngram::LoadVirtual(binary.c_str(), config));
  const double binary_time = Seconds(start);
  // A second list is filled by the binary load. Equality requires the same words in the same
  // order.
  if (again.words != list.words) {
    std::printf("vocabulary differs after the round trip\n");
    return 1;
  }
  std::size_t compared = 0;
  for (const auto &query : queries) {
    lm::ngram::State a, b, out_a, out_b;
    std::memcpy(&a, text->BeginSentenceMemory(), sizeof(a));
    std::memcpy(&b, mapped->BeginSentenceMemory(), sizeof(b));
    for (const auto &word : query) {
      const float pa = text->BaseScore(&a, text->BaseVocabulary().Index(word), &out_a);
      const float pb = mapped->BaseScore(&b, mapped->BaseVocabulary().Index(word), &out_b);
      // Compares the float bit patterns rather than the values, so only byte-identical scores
      // pass. The state lengths must also match.
      if (std::memcmp(&pa, &pb, 4) != 0 || out_a.length != out_b.length) {
        std::printf("scores differ at '%s'\n", word.c_str());
        return 1;
      }
      // Both states advance together, so each later word is scored from the same context in both
      // models.
      a = out_a, b = out_b, ++compared;
    }
  }
  std::printf("%s: %zu words, %zu scores identical from ARPA and from the binary file\n", arpa.c_str(),
              list.words.size(), compared);
  std::printf("  load ARPA text  %9.3f s\n  load binary     %9.3f s   %.0fx faster\n", arpa_time, binary_time,
              arpa_time / binary_time);
  std::printf("  scoring, from ARPA   %8.2f M words/s\n", QueriesPerSecond(*text, queries, 1.0) / 1e6);
  std::printf("  scoring, from binary %8.2f M words/s\n", QueriesPerSecond(*mapped, queries, 1.0) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The large-model form needs exactly three arguments after the program name. Any other argument
  // list uses fixtures mode, with argv[1] as the folder when present.
  if (argc == 4 && std::string(argv[1]) == "--arpa") return LargeModel(argv[2], argv[3]);
  // VANTREL_LM_FIXTURES is a compile-time string that supplies the default folder.
  const std::string dir = (argc > 1 ? std::string(argv[1]) : std::string(VANTREL_LM_FIXTURES)) + "/";
  const std::string arpa = dir + "models/en3-small.arpa";
  const double budget = 1.0;
  // Type-1 files sit in their own folder, which older fixture sets lack.
  const auto exists = [](const std::string &path) { return std::ifstream(path).good(); };
  // Keeps what follows the last '/'. For a name without '/', rfind gives npos, and npos+1 wraps to
  // 0, so the whole string is kept.
  const auto base_name = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };

  std::printf("load time (median), %s\n", arpa.c_str());
  const double arpa_time = LoadTime(arpa, budget);
  std::printf("  %-34s %10.1f us\n", "en3-small.arpa (ARPA text)", arpa_time * 1e6);
  for (const char *name : {"models/en3-small.probing.bin", "rest/models/en3-small.rest-lmplz.bin",
                           "models/en3-small.trie.bin", "models/en3-small.trie-q8b8.bin",
                           "models/en3-small.trie-a22.bin"}) {
    if (!exists(dir + name)) continue;
    const double t = LoadTime(dir + name, budget);
    // A ratio above 1 means the binary file loads faster than the ARPA text timed earlier in the
    // same run.
    std::printf("  %-34s %10.1f us   %6.1fx faster than ARPA\n", base_name(name).c_str(), t * 1e6, arpa_time / t);
  }

  struct Entry {
    const char *file;
    const char *type;
    const char *queries;
  };
  std::printf("scoring speed, every query from <s>\n");
  // Each entry pairs a model file with its query file. The tiny models use the short query file.
  // Entries whose model file is absent are skipped.
  for (const Entry &e : {Entry{"models/en3-small.arpa", "probing built from ARPA", "word-public.txt"},
                         Entry{"models/en3-small.probing.bin", "type 0 probing", "word-public.txt"},
                         Entry{"rest/models/en3-small.rest-lmplz.bin", "type 1 probing, rest costs", "word-public.txt"},
                         Entry{"models/en3-small.trie.bin", "type 2 trie", "word-public.txt"},
                         Entry{"models/en3-small.trie-q8b8.bin", "type 3 quantized trie", "word-public.txt"},
                         Entry{"models/en3-small.trie-a22.bin", "type 4 array-compressed trie", "word-public.txt"},
                         Entry{"models/en3-tiny.probing.bin", "type 0 probing", "word-public-short.txt"},
                         Entry{"rest/models/en3-tiny.rest-lmplz.bin", "type 1 probing, rest costs",
                               "word-public-short.txt"},
                         Entry{"models/en3-tiny.trie.bin", "type 2 trie", "word-public-short.txt"},
                         Entry{"models/en3-tiny.trie-q8b8.bin", "type 3 quantized trie", "word-public-short.txt"},
                         Entry{"models/en3-tiny.trie-a22.bin", "type 4 array-compressed trie", "word-public-short.txt"},
                         Entry{"models/en3-tiny.trie-q8b8-a22.bin", "type 5 quantized array-compressed",
                               "word-public-short.txt"}}) {
    if (!exists(dir + e.file)) continue;
    std::unique_ptr<lm::base::Model> model(Load(dir + e.file));
    const auto queries = ReadQueries(dir + "queries/" + e.queries);
    std::printf("  %-28s %-34s %8.2f M words/s\n", base_name(e.file).c_str(), e.type,
                QueriesPerSecond(*model, queries, budget) / 1e6);
  }
  return 0;
}
