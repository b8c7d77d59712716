/*
 * Copies the model's begin-sentence or null-context state bytes into a caller's buffer of
 * StateSize() bytes.
 */
#include "lm/model_interface.h"

#include <cstring>

namespace lm {
namespace base {

void Model::BeginSentenceWrite(void *to) const { std::memcpy(to, begin_sentence_memory_, state_size_); }

void Model::NullContextWrite(void *to) const { std::memcpy(to, null_context_memory_, state_size_); }

}  // namespace base
}  // namespace lm
