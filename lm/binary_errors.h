// Exceptions raised while reading binary model files, and overflow-checked
// size arithmetic: every size in these files is recomputed from header fields
// an attacker or a broken disk controls. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace lm {
namespace ngram {

// Throws lm::FormatLoadException with `message` followed by the file name.
[[noreturn]] void ThrowBinaryFormat(const std::string &file, const std::string &message);

// Throws util::ErrnoException for errno `error` with `context` ("while opening x").
[[noreturn]] void ThrowBinaryErrno(int error, const std::string &context);

// a + b and a * b, throwing lm::FormatLoadException when the result does not fit.
uint64_t CheckedAdd(uint64_t a, uint64_t b, const std::string &file);
uint64_t CheckedMul(uint64_t a, uint64_t b, const std::string &file);

}  // namespace ngram
}  // namespace lm
