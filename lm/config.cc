/*
 * Gives Config its defaults: no collector, std::cerr output with progress, ALL complaints.
 */
#include "lm/config.h"

#include <iostream>

namespace lm {
namespace ngram {

Config::Config()
    : enumerate_vocab(nullptr),
      messages(&std::cerr),
      show_progress(true),
      arpa_complain(ALL),
      unknown_missing_logprob(-100.0f),
      probing_multiplier(1.5f) {}

}  // namespace ngram
}  // namespace lm
