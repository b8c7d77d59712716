// Word -> index lookup of probing models: a ProbingTable<VocabEntry> keyed by
// HashWord (lm/word_hash.h). "<unk>" is never stored; absent words give 0.
// A view over memory owned by whoever built the model (ARPA builder or binary
// reader). Lookups are const and thread-safe.
#pragma once

#include "lm/model_interface.h"
#include "lm/probing_table.h"
#include "lm/word_hash.h"

namespace lm {
namespace ngram {

class ProbingVocabulary : public base::Vocabulary {
 public:
  ProbingVocabulary() {}
  // `size` counts the indices including 0 ("<unk>").
  ProbingVocabulary(ProbingTable<VocabEntry> table, WordIndex size) : table_(table), size_(size) {}

  // Looks the markers up; call once the table is filled.
  void FinishSpecial() { SetSpecial(Index(StringPiece("<s>")), Index(StringPiece("</s>"))); }

  using base::Vocabulary::Index;
  WordIndex Index(const StringPiece &str) const override {
    const VocabEntry *e = table_.Find(HashWord(str));
    return e ? e->value : 0;
  }

  WordIndex Size() const { return size_; }
  const ProbingTable<VocabEntry> &Table() const { return table_; }

 private:
  ProbingTable<VocabEntry> table_;
  WordIndex size_ = 0;
};

}  // namespace ngram
}  // namespace lm
