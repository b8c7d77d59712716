// Entry points of the binary model reader. The factory asks IsBinaryFile first
// and hands the file over only when it starts with the binary magic.
#pragma once

#include <string>

namespace lm {
namespace base { class Model; }
namespace ngram {
struct Config;

// True when the first bytes of the file are the binary format's magic line.
bool IsBinaryFile(const char *file);

// Loads a binary model as the model type stored in it; the caller owns the result.
base::Model *LoadBinary(const char *file, const Config &config);

}  // namespace ngram
}  // namespace lm
