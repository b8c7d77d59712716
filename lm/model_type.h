// Storage strategies of an n-gram model, numbered as in the binary file
// header. ARPA text always loads as PROBING; a binary file loads as the type
// it records.
#pragma once

namespace lm {
namespace ngram {

enum ModelType {
  PROBING = 0,
  REST_PROBING = 1,
  TRIE = 2,
  QUANT_TRIE = 3,
  ARRAY_TRIE = 4,
  QUANT_ARRAY_TRIE = 5
};

}  // namespace ngram
}  // namespace lm
