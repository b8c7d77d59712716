#include "lm/model_factory.h"

#include "lm/arpa_loader.h"
#include "lm/binary_loader.h"

namespace lm {
namespace ngram {

// ARPA text always becomes a probing model: the other storage types answer
// every query the same way, and only binary files carry them.
base::Model *LoadVirtual(const char *file_name, const Config &config, ModelType /*model_type*/) {
  if (IsBinaryFile(file_name)) return LoadBinary(file_name, config);
  return LoadArpa(file_name, config);
}

}  // namespace ngram
}  // namespace lm
