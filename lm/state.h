// The context a model keeps between words: up to kMaxOrder - 1 most recent
// words (words[0] is the newest) with the backoff of each context they form
// (backoff[k] belongs to the (k+1)-gram words[k] ... words[0]). A plain
// 44-byte value: callers copy it with memcpy, keep it on the stack, and pass
// it to any thread; the model never holds on to it.
#pragma once

#include <cstddef>
#include <cstring>

#include "lm/word_index.h"

namespace lm {
namespace ngram {

// Highest order this build loads; a file of higher order is refused.
constexpr unsigned kMaxOrder = 6;

struct State {
  WordIndex words[kMaxOrder - 1];
  float backoff[kMaxOrder - 1];
  unsigned char length;

  // Two states predict the same way when their kept words are equal.
  bool operator==(const State &other) const {
    return length == other.length && !std::memcmp(words, other.words, length * sizeof(WordIndex));
  }
  bool operator!=(const State &other) const { return !(*this == other); }
};

static_assert(sizeof(State) == 44, "State layout is shared with callers that copy StateSize() bytes");
static_assert(offsetof(State, backoff) == 20 && offsetof(State, length) == 40, "State layout changed");

}  // namespace ngram
}  // namespace lm
