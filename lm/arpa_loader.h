// Builds a probing model (lm/probing_model.h) from ARPA text, plain or
// compressed with gzip or bzip2. Writes the loading banner, progress bar and
// the missing-"<unk>" complaint to config.messages; reports every word to
// config.enumerate_vocab ("<unk>" first, then the unigrams in file order).
// Throws lm::FormatLoadException (or a subclass) for malformed text and
// util::ErrnoException when the file cannot be opened or read. Pruned models
// whose n-grams lack a suffix get the missing n-grams filled in ("blanks");
// an n-gram whose context is missing is refused. Each call is independent:
// different files may load on different threads at once.
#pragma once

#include "lm/config.h"
#include "lm/model_interface.h"

namespace lm {
namespace ngram {

// The caller owns the returned model.
base::Model *LoadArpa(const char *file_name, const Config &config);

}  // namespace ngram
}  // namespace lm
