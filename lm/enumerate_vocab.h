// Callback through which a loader reports the vocabulary: Add is called once
// per word index, in index order, starting with Add(0, "<unk>"). The piece is
// valid only during the call. Implemented by the caller (the Scorer's
// vocabulary collector); called on the loading thread only.
#pragma once

#include <string>
#include <vector>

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

// Keeps every reported word with its index, in call order (tools and tests).
class RecordedVocab : public EnumerateVocab {
 public:
  void Add(WordIndex index, const StringPiece &word) override {
    indices.push_back(index);
    words.push_back(word.as_string());
  }
  std::vector<WordIndex> indices;
  std::vector<std::string> words;
};

}  // namespace lm
