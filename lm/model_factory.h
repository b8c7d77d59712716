// Entry point for loading a model file. ARPA text (plain, gzip or bzip2,
// recognised by content) builds a probing model in memory; a binary file is
// handed to the binary reader and loads as the type it records, whatever
// model_type says. Throws util::Exception subclasses (lm/exceptions.h) on any
// failure. Safe to call from several threads for different files; the
// progress output then interleaves on the shared stream.
#pragma once

#include "lm/config.h"
#include "lm/model_interface.h"
#include "lm/model_type.h"

namespace lm {
namespace ngram {

// The caller owns the returned model.
base::Model *LoadVirtual(const char *file_name, const Config &config = Config(), ModelType model_type = PROBING);

}  // namespace ngram
}  // namespace lm
