// The probing model (type 0): back-off scoring over probing hash tables.
// Built from ARPA text by LoadArpa (lm/arpa_loader.h) or from a probing
// binary file by the binary reader, which fills ProbingTables over the mapped
// file and passes the mapping as `memory`.
#pragma once

#include "lm/backoff_model.h"
#include "lm/probing_search.h"
#include "lm/probing_vocab.h"

namespace lm {
namespace ngram {

typedef BackoffModel<ProbingSearch, ProbingVocabulary> ProbingModel;

}  // namespace ngram
}  // namespace lm
