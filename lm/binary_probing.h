// Places the probing model's tables (model type 0, or 1 with rest costs) over
// a mapped binary file: vocabulary table, unigram records, one hash table per
// higher order, in the file's own layout, so loading copies nothing. The two
// types differ only in the unigram and middle record sizes, which come from
// the tables type. Checks every size against the file, every stored word
// index against the unigram array and that every table has an empty bucket
// (lookups stop only there). The returned views point into the file's
// memory, which the caller keeps alive.
#pragma once

#include <cstdint>
#include <string>

#include "lm/binary_header.h"
#include "lm/probing_search.h"
#include "lm/probing_vocab.h"

namespace lm {
namespace ngram {

template <class Tables>
struct BasicProbingLayout {
  Tables tables;
  ProbingVocabulary vocabulary;
  // Where the vocabulary strings start (end of the search section).
  uint64_t strings_offset = 0;
  // Number of word indices including "<unk>": how many strings must follow.
  WordIndex vocabulary_size = 0;
};

// Tables is ProbingTables or RestProbingTables; the header's model type must match.
template <class Tables>
BasicProbingLayout<Tables> LocateProbing(const uint8_t *file_data, uint64_t file_size, const BinaryHeader &header,
                                         const std::string &file);

typedef BasicProbingLayout<ProbingTables> ProbingLayout;
typedef BasicProbingLayout<RestProbingTables> RestProbingLayout;

}  // namespace ngram
}  // namespace lm
