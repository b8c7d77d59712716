// Byte sources for the text reader: a file descriptor read as it is, or
// decompressed through zlib (gzip, including concatenated members) or libbz2
// (including concatenated streams). The kind is chosen from the first bytes
// of the file, never from its name; xz data is refused with a clear message.
// A source owns neither the descriptor nor any shared state; one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lm {

class ByteSource {
 public:
  virtual ~ByteSource() {}
  // Fills up to `size` bytes; returns 0 only at the end of the data. Throws
  // util::ErrnoException for read errors and lm::CompressedException for
  // corrupt or truncated compressed data.
  virtual std::size_t Read(void *to, std::size_t size) = 0;
  // Bytes taken from the file so far (compressed bytes for compressed input).
  virtual uint64_t RawConsumed() const = 0;
  virtual bool Compressed() const = 0;
};

// `fd` stays open and owned by the caller; `name` is only used in messages.
std::unique_ptr<ByteSource> OpenByteSource(int fd, const std::string &name);

// Reads up to `size` bytes, retrying after EINTR and short reads; returns the
// number read (less only at end of file). Throws util::ErrnoException.
std::size_t ReadFully(int fd, void *to, std::size_t size, const std::string &name);

}  // namespace lm
