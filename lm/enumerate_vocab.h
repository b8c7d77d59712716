// Callback through which a loader reports the vocabulary: Add is called once
// per word index, in index order, starting with Add(0, "<unk>"). The piece is
// valid only during the call. Implemented by the caller (the Scorer's
// vocabulary collector); called on the loading thread only.
#pragma once

#include "lm/string_piece.h"
#include "lm/word_index.h"

namespace lm {

class EnumerateVocab {
 public:
  virtual ~EnumerateVocab() {}
  virtual void Add(WordIndex index, const StringPiece &str) = 0;

 protected:
  EnumerateVocab() {}
};

}  // namespace lm
