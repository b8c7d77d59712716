// Settings for loading a model. A default Config reproduces the reference
// library's defaults: progress bar and complaints on std::cerr, a model
// without "<unk>" accepted with log10 probability -100, probing tables sized
// 1.5 times their entry counts. The caller owns everything the pointers name;
// they must stay valid while a load runs.
#pragma once

#include <iosfwd>

namespace lm {
class EnumerateVocab;

namespace ngram {

struct Config {
  Config();

  // Receives every vocabulary word while the model loads; null = no calls.
  EnumerateVocab *enumerate_vocab;

  // Where the loading banner, progress bar and complaints go; null = silent.
  std::ostream *messages;

  // Draw the progress bar while ARPA text is read.
  bool show_progress;

  // ALL prints the "build a binary file" hint before reading ARPA text.
  enum ARPALoadComplain { ALL, EXPENSIVE, NONE };
  ARPALoadComplain arpa_complain;

  // Log10 probability given to "<unk>" when the ARPA file lacks it.
  float unknown_missing_logprob;

  // Hash-table buckets per entry for probing models built from ARPA text.
  float probing_multiplier;
};

}  // namespace ngram
}  // namespace lm
