// Places the probing model's tables (model type 0) over a mapped binary file:
// vocabulary table, unigram records, one hash table per higher order, in the
// file's own layout, so loading copies nothing. Checks every size against the
// file, every stored word index against the unigram array and that every
// table has an empty bucket (lookups stop only there). The returned views
// point into the file's memory, which the caller keeps alive.
#pragma once

#include <cstdint>
#include <string>

#include "lm/binary_header.h"
#include "lm/probing_search.h"
#include "lm/probing_vocab.h"

namespace lm {
namespace ngram {

struct ProbingLayout {
  ProbingTables tables;
  ProbingVocabulary vocabulary;
  // Where the vocabulary strings start (end of the search section).
  uint64_t strings_offset = 0;
  // Number of word indices including "<unk>": how many strings must follow.
  WordIndex vocabulary_size = 0;
};

ProbingLayout LocateProbing(const uint8_t *file_data, uint64_t file_size, const BinaryHeader &header,
                            const std::string &file);

}  // namespace ngram
}  // namespace lm
