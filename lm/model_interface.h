// What callers see of a loaded n-gram model, whatever its storage: the
// vocabulary (word -> index) and scoring of one word after a state. States are
// opaque byte blocks of StateSize() bytes (lm::ngram::State for every model of
// this library); callers copy NullContextMemory() or BeginSentenceMemory() and
// then let BaseScore write each next state into their own buffer.
//
// A loaded model is immutable: any number of threads may call the const
// methods at once. The caller of the loader owns the model and deletes it
// through the virtual destructor.
#pragma once

#include <cstddef>
#include <string>

#include "lm/string_piece.h"
#include "lm/word_index.h"

namespace lm {
namespace base {

class Vocabulary {
 public:
  virtual ~Vocabulary() {}

  WordIndex BeginSentence() const { return begin_sentence_; }
  WordIndex EndSentence() const { return end_sentence_; }
  WordIndex NotFound() const { return 0; }

  // 0 (NotFound) for every word outside the vocabulary, "<unk>" included.
  virtual WordIndex Index(const StringPiece &str) const = 0;
  WordIndex Index(const std::string &str) const { return Index(StringPiece(str)); }
  WordIndex Index(const char *str) const { return Index(StringPiece(str)); }

 protected:
  Vocabulary() : begin_sentence_(0), end_sentence_(0) {}
  void SetSpecial(WordIndex begin_sentence, WordIndex end_sentence) {
    begin_sentence_ = begin_sentence;
    end_sentence_ = end_sentence;
  }

 private:
  WordIndex begin_sentence_;
  WordIndex end_sentence_;
};

// Result of a full query: the log10 probability and how long the n-gram was
// that the model matched (1 = unigram; blanks inserted for pruned models count).
struct FullScoreReturn {
  float prob;
  unsigned char ngram_length;
};

class Model {
 public:
  virtual ~Model() {}

  std::size_t StateSize() const { return state_size_; }
  const void *BeginSentenceMemory() const { return begin_sentence_memory_; }
  const void *NullContextMemory() const { return null_context_memory_; }
  void BeginSentenceWrite(void *to) const;
  void NullContextWrite(void *to) const;

  unsigned char Order() const { return order_; }
  const Vocabulary &BaseVocabulary() const { return *base_vocab_; }

  // Log10 probability of new_word after in_state; writes the state after it.
  // in_state and out_state may be the same buffer.
  virtual float BaseScore(const void *in_state, WordIndex new_word, void *out_state) const = 0;
  virtual FullScoreReturn BaseFullScore(const void *in_state, WordIndex new_word, void *out_state) const = 0;

 protected:
  explicit Model(std::size_t state_size) : state_size_(state_size) {}
  void Init(const void *begin_sentence_memory, const void *null_context_memory,
            const Vocabulary &vocab, unsigned char order) {
    begin_sentence_memory_ = begin_sentence_memory;
    null_context_memory_ = null_context_memory;
    base_vocab_ = &vocab;
    order_ = order;
  }

 private:
  const void *begin_sentence_memory_ = nullptr;
  const void *null_context_memory_ = nullptr;
  const Vocabulary *base_vocab_ = nullptr;
  std::size_t state_size_;
  unsigned char order_ = 0;
};

}  // namespace base
}  // namespace lm
