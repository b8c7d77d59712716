/*
 * Builds ErrnoException's text from strerror of the saved code and the context.
 */
#include "lm/exceptions.h"

#include <cstring>

namespace util {

ErrnoException::ErrnoException(int error, const std::string &context)
    : Exception(std::string(std::strerror(error)) + " " + context), error_(error) {}

}  // namespace util
