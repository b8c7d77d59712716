// lm_query: loads a language model through LoadVirtual and scores every line
// of a query file, printing the header lines and ten tab-separated columns
// per query that the reference answers use (qid, words, indices, scores from
// the null context with their total, matched n-gram lengths, state lengths,
// each word alone, scores from the begin-sentence state with their total).
// Load time, peak memory and query speed go to standard error.
//
//   lm_query [--no-vocab] [--vocab OUT.tsv] MODEL QUERIES
//
// --no-vocab loads without a vocabulary callback (needed for binary files
// without strings); --vocab writes the words the callback received.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lm/enumerate_vocab.h"
#include "lm/model_factory.h"
#include "lm/state.h"

namespace {

std::string Num(float value) {
  char buf[64];
  // Nine significant digits are enough for any float to read back to the same value, so the
  // reference answers can be compared exactly.
  std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(value));
  return buf;
}

std::vector<std::string> SplitWords(const std::string &line) {
  std::vector<std::string> out;
  // An empty line yields no words. Otherwise the line is split on single spaces only, so "a  b"
  // gives "a", "", "b", and a trailing space adds an empty last word.
  if (line.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    out.push_back(line.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

void Join(std::string &row, const std::vector<std::string> &items) {
  // Always adds the tab, even for an empty list, so a query with no words still has every column.
  row += '\t';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) row += ' ';
    row += items[i];
  }
}

int Usage() {
  std::cerr << "Usage: lm_query [--no-vocab] [--vocab OUT.tsv] MODEL QUERIES\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  bool collect_vocab = true;
  const char *vocab_out = nullptr;
  std::vector<const char *> positional;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--no-vocab")) {
      collect_vocab = false;
    } else if (!std::strcmp(argv[i], "--vocab") && i + 1 < argc) {
      vocab_out = argv[++i];
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) return Usage();
  const char *model_file = positional[0];
  // Binary mode leaves line endings untranslated, so a "\r" before the newline stays part of the
  // last word.
  std::ifstream queries(positional[1], std::ios::binary);
  if (!queries) {
    std::cerr << "lm_query: cannot open " << positional[1] << "\n";
    return 2;
  }

  lm::RecordedVocab collector;
  lm::ngram::Config config;
  // Without the callback the collector stays empty: vocab_added reports 0, and the --vocab file
  // gets only its two header lines.
  if (collect_vocab) config.enumerate_vocab = &collector;
  const auto load_start = std::chrono::steady_clock::now();
  std::unique_ptr<lm::base::Model> model;
  try {
    model.reset(lm::ngram::LoadVirtual(model_file, config));
  } catch (const std::exception &e) {
    std::cerr << "lm_query: loading " << model_file << " failed: " << e.what() << "\n";
    return 1;
  }
  const double load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

  if (vocab_out) {
    std::ofstream out(vocab_out, std::ios::binary);
    out << "# EnumerateVocab::Add calls, in call order, for: " << model_file << "\n# position\tindex\tword\n";
    // The words and indices are parallel arrays, so position i pairs the i-th callback's index
    // with its word.
    for (std::size_t i = 0; i < collector.words.size(); ++i)
      out << i << '\t' << collector.indices[i] << '\t' << collector.words[i] << '\n';
  }

  const lm::base::Vocabulary &vocab = model->BaseVocabulary();
  const lm::ngram::State &bos = *static_cast<const lm::ngram::State *>(model->BeginSentenceMemory());
  const lm::ngram::State &null_context = *static_cast<const lm::ngram::State *>(model->NullContextMemory());
  std::string out;
  const char *slash = std::strrchr(model_file, '/');
  out += "# models\t" + std::string(slash ? slash + 1 : model_file) + "\n";
  out += "# order\t" + std::to_string(model->Order()) + "\n";
  out += "# state_size\t" + std::to_string(model->StateSize()) + "\n";
  out += "# vocab_added\t" + std::to_string(collector.words.size()) + "\n";
  out += "# index_of_<s>\t" + std::to_string(vocab.BeginSentence()) + "\n";
  out += "# index_of_</s>\t" + std::to_string(vocab.EndSentence()) + "\n";
  out += "# NotFound()\t" + std::to_string(vocab.NotFound()) + "\n";
  out += "# Index(\"<unk>\")\t" + std::to_string(vocab.Index("<unk>")) + "\n";
  out += "# null_context_state_length\t" + std::to_string(null_context.length) + "\n";
  out += "# begin_sentence_state_length\t" + std::to_string(bos.length) + "\n";
  std::vector<std::string> bos_words, bos_backoffs;
  // Lists the begin-sentence state's context words and backoffs, one entry per filled slot up to
  // its length.
  for (unsigned i = 0; i < bos.length; ++i) {
    bos_words.push_back(std::to_string(bos.words[i]));
    bos_backoffs.push_back(Num(bos.backoff[i]));
  }
  std::string line = "# begin_sentence_state_words";
  Join(line, bos_words);
  out += line + "\n";
  line = "# begin_sentence_state_backoffs";
  Join(line, bos_backoffs);
  out += line + "\n";
  out += "#qid\twords\tindices\tnull_ctx_scores\tnull_ctx_total\tngram_lengths\tstate_lengths\talone_scores\tbos_scores\tbos_total\n";

  // Scoring is timed apart from parsing and formatting; it reuses fixed
  // buffers so the timed part does what a decoder does: lookups and scores.
  uint64_t scored = 0;
  double query_seconds = 0;
  std::string text;
  std::vector<lm::WordIndex> ids;
  std::vector<float> null_scores, alone_scores, bos_scores;
  std::vector<unsigned> ngram_lengths, state_lengths;
  for (uint64_t qid = 1; std::getline(queries, text); ++qid) {
    const std::vector<std::string> words = SplitWords(text);
    const std::size_t n = words.size();
    ids.resize(n);
    null_scores.resize(n);
    alone_scores.resize(n);
    bos_scores.resize(n);
    ngram_lengths.resize(n);
    state_lengths.resize(n);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) ids[i] = vocab.Index(words[i]);
    // Two states alternate as input and output. For word i, the input is state[i&1] and the output
    // is state[(i+1)&1], so i=0 reads 0 and writes 1, and i=1 reads 1 and writes 0. This avoids
    // copying a state per word.
    lm::ngram::State state[2], scratch;
    state[0] = null_context;
    for (std::size_t i = 0; i < n; ++i) {
      const lm::base::FullScoreReturn r = model->BaseFullScore(&state[i & 1], ids[i], &state[(i + 1) & 1]);
      null_scores[i] = r.prob;
      ngram_lengths[i] = r.ngram_length;
      state_lengths[i] = state[(i + 1) & 1].length;
      // Each word is also scored from the null context on its own. The output state goes to
      // scratch and is never read.
      alone_scores[i] = model->BaseScore(&null_context, ids[i], &scratch);
    }
    // The second pass restarts from the begin-sentence state and uses the same alternation.
    state[0] = bos;
    for (std::size_t i = 0; i < n; ++i) bos_scores[i] = model->BaseScore(&state[i & 1], ids[i], &state[(i + 1) & 1]);
    query_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Counts three scores per word, from the null-context pass, the alone scores and the
    // begin-sentence pass.
    scored += 3 * n;

    // Totals are summed after the timed section, in word order, as floats.
    float null_total = 0.0f, bos_total = 0.0f;
    std::vector<std::string> idx, nulls, lengths, states, alone, boss;
    for (std::size_t i = 0; i < n; ++i) {
      null_total += null_scores[i];
      bos_total += bos_scores[i];
      idx.push_back(std::to_string(ids[i]));
      nulls.push_back(Num(null_scores[i]));
      lengths.push_back(std::to_string(ngram_lengths[i]));
      states.push_back(std::to_string(state_lengths[i]));
      alone.push_back(Num(alone_scores[i]));
      boss.push_back(Num(bos_scores[i]));
    }
    std::string row = std::to_string(qid);
    Join(row, words);
    Join(row, idx);
    Join(row, nulls);
    row += "\t" + Num(null_total);
    Join(row, lengths);
    Join(row, states);
    Join(row, alone);
    Join(row, boss);
    row += "\t" + Num(bos_total) + "\n";
    out += row;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. Lookups of words into
  // indices are inside the timed part.
  std::cerr << "lm_query: load " << load_seconds << " s, peak RSS " << usage.ru_maxrss / 1024.0 << " MiB, "
            << scored << " scores in " << query_seconds << " s ("
            << (query_seconds > 0 ? scored / query_seconds : 0.0) << " scores/s, word lookups included)\n";
  return 0;
}
