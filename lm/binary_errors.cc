/*
 * Throws the binary loader's errors and does overflow-checked size arithmetic.
 */
#include "lm/binary_errors.h"

#include "lm/exceptions.h"

namespace lm {
namespace ngram {

void ThrowBinaryFormat(const std::string &file, const std::string &message) {
  throw FormatLoadException(message + " (in " + file + ")");
}

void ThrowBinaryErrno(int error, const std::string &context) { throw util::ErrnoException(error, context); }

uint64_t CheckedAdd(uint64_t a, uint64_t b, const std::string &file) {
  // Unsigned addition wraps on overflow, so a sum smaller than a means the true total needs more
  // than 64 bits.
  if (a + b < a) ThrowBinaryFormat(file, "Binary file sizes overflow: the header is corrupt.");
  return a + b;
}

uint64_t CheckedMul(uint64_t a, uint64_t b, const std::string &file) {
  // Dividing the maximum by b tests the product without computing it. When b is zero the check
  // passes and the result is 0.
  if (b != 0 && a > ~uint64_t(0) / b) ThrowBinaryFormat(file, "Binary file sizes overflow: the header is corrupt.");
  return a * b;
}

}  // namespace ngram
}  // namespace lm
