// Index of a word in a model's vocabulary. 0 is always the unknown word
// "<unk>"; the other words follow in the order the model file lists them
// (probing models) or in the order the binary file stores them (tries).
#pragma once

#include <cstdint>

namespace lm {

typedef uint32_t WordIndex;

}  // namespace lm
