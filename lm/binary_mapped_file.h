// Read-only memory map of a whole binary model file. The map is owned by this
// object and released with it; models built over the mapped bytes keep the
// object alive for as long as they point into it. Reading the mapped bytes
// from several threads is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lm {
namespace ngram {

class MappedFile {
 public:
  // Maps `file`; throws util::ErrnoException when it cannot be opened, sized or mapped.
  explicit MappedFile(const std::string &file);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  const uint8_t *data() const { return data_; }
  uint64_t size() const { return size_; }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  const uint8_t *data_ = nullptr;
  uint64_t size_ = 0;
};

// Reads up to `length` bytes from the start of `file` into `out`; returns the
// number read and the file size through `file_size`. Throws util::ErrnoException
// when the file cannot be opened; a file that opens but cannot be read (a
// directory) yields 0 bytes, leaving the decision to the text reader.
std::size_t ReadFilePrefix(const std::string &file, uint8_t *out, std::size_t length, uint64_t &file_size);

}  // namespace ngram
}  // namespace lm
