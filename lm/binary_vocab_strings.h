// The vocabulary strings at the end of a binary model file: one
// NUL-terminated word per index, "<unk>" first, in index order. Checked as a
// whole before any word is reported, so a collector never sees a partial
// vocabulary. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace lm {
class EnumerateVocab;
namespace ngram {

// `offset` is where the strings start in the file; they run to its end.
// Throws lm::FormatLoadException unless there are exactly `expected` strings,
// the first being "<unk>". Reports each to `enumerate` (may be null) as
// Add(index, word).
void ReadVocabularyStrings(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t expected,
                           EnumerateVocab *enumerate, const std::string &file);

}  // namespace ngram
}  // namespace lm
