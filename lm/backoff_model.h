// Back-off n-gram scoring shared by every storage strategy: a base::Model
// over a Search policy (lm/search_policy.h) and a Vocabulary. Scoring finds
// the longest n-gram the model holds that ends in the new word and extends
// into the state's context, then adds the backoffs of the longer contexts it
// could not use, one at a time in float from the shortest to the longest:
// exactly the reference library's arithmetic, sign of zero included.
//
// The model owns its search and vocabulary (views) and, through `memory`,
// whatever backs them. Immutable after construction; the scoring calls are
// const and thread-safe and never allocate.
#pragma once

#include <cstring>
#include <memory>
#include <utility>

#include "lm/model_interface.h"
#include "lm/search_policy.h"
#include "lm/state.h"

namespace lm {
namespace ngram {

template <class Search, class Vocab>
class BackoffModel : public base::Model {
 public:
  // `memory` keeps the tables behind `search` and `vocab` alive.
  BackoffModel(const Search &search, const Vocab &vocab, std::shared_ptr<const void> memory)
      : base::Model(sizeof(State)), search_(search), vocab_(vocab), memory_(std::move(memory)) {
    std::memset(&null_context_, 0, sizeof(State));
    std::memset(&begin_sentence_, 0, sizeof(State));
    const WordIndex bos = vocab_.BeginSentence();
    typename Search::Node node;
    NgramValue value;
    search_.LookupUnigram(bos < search_.UnigramCount() ? bos : 0, node, value);
    begin_sentence_.length = 1;
    begin_sentence_.words[0] = bos;
    begin_sentence_.backoff[0] = value.backoff;
    Init(&begin_sentence_, &null_context_, vocab_, static_cast<unsigned char>(search_.Order()));
  }

  // Init() points the base at members of this object.
  BackoffModel(const BackoffModel &) = delete;
  BackoffModel &operator=(const BackoffModel &) = delete;

  const Search &GetSearch() const { return search_; }
  const Vocab &GetVocabulary() const { return vocab_; }
  const State &BeginSentenceState() const { return begin_sentence_; }
  const State &NullContextState() const { return null_context_; }

  // The scoring procedure; out may alias in.
  base::FullScoreReturn FullScore(const State &in_state, WordIndex word, State &out) const {
    State in_copy;
    const State *in = &in_state;
    if (in == &out) {
      in_copy = in_state;
      in = &in_copy;
    }
    const unsigned order = search_.Order();
    // A corrupt state must not index past the arrays.
    const unsigned in_length = in->length < order ? in->length : order - 1;
    if (word >= search_.UnigramCount()) word = 0;

    typename Search::Node node;
    NgramValue value;
    search_.LookupUnigram(word, node, value);
    base::FullScoreReturn ret;
    ret.prob = value.prob;
    ret.ngram_length = 1;
    out.backoff[0] = value.backoff;
    unsigned out_length = IsNoExtensionBackoff(value.backoff) ? 0 : 1;

    for (unsigned k = 0; k < in_length; ++k) {
      if (value.independent_left) break;
      if (k + 2 == order) {
        float prob;
        if (search_.LookupLongest(in->words[k], node, prob)) {
          ret.prob = prob;
          ret.ngram_length = static_cast<unsigned char>(order);
        }
        break;
      }
      if (!search_.LookupMiddle(k + 2, in->words[k], node, value)) break;
      ret.prob = value.prob;
      ret.ngram_length = static_cast<unsigned char>(k + 2);
      out.backoff[k + 1] = value.backoff;
      if (!IsNoExtensionBackoff(value.backoff)) out_length = k + 2;
    }

    out.words[0] = word;
    if (out_length > 1) std::memcpy(out.words + 1, in->words, (out_length - 1) * sizeof(WordIndex));
    out.length = static_cast<unsigned char>(out_length);

    for (unsigned j = ret.ngram_length - 1; j < in_length; ++j) ret.prob += in->backoff[j];
    return ret;
  }

  float BaseScore(const void *in_state, WordIndex new_word, void *out_state) const override {
    return FullScore(*static_cast<const State *>(in_state), new_word, *static_cast<State *>(out_state)).prob;
  }

  base::FullScoreReturn BaseFullScore(const void *in_state, WordIndex new_word, void *out_state) const override {
    return FullScore(*static_cast<const State *>(in_state), new_word, *static_cast<State *>(out_state));
  }

 private:
  Search search_;
  Vocab vocab_;
  std::shared_ptr<const void> memory_;
  State null_context_;
  State begin_sentence_;
};

}  // namespace ngram
}  // namespace lm
