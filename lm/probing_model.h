// The probing models: back-off scoring over probing hash tables. Type 0 is
// built from ARPA text by LoadArpa (lm/arpa_loader.h) or from a probing
// binary file by the binary reader, which fills ProbingTables over the mapped
// file and passes the mapping as `memory`. Type 1 (rest costs) comes only
// from binary files; it scores exactly like type 0, the rest values are
// carried in the file but not used.
#pragma once

#include "lm/backoff_model.h"
#include "lm/probing_search.h"
#include "lm/probing_vocab.h"

namespace lm {
namespace ngram {

typedef BackoffModel<ProbingSearch, ProbingVocabulary> ProbingModel;
typedef BackoffModel<RestProbingSearch, ProbingVocabulary> RestProbingModel;

}  // namespace ngram
}  // namespace lm
