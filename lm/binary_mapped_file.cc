/*
 * Opens a binary model file read-only and maps all of it, or reads just its first bytes when only
 * the format is being detected. FileDescriptor closes the descriptor on every exit from the
 * constructor, exceptions included, while the mapping lives on in MappedFile until its destructor
 * unmaps it.
 */
#include "lm/binary_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lm/binary_errors.h"

namespace lm {
namespace ngram {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::string &file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) ThrowBinaryErrno(errno, "while opening " + file);
  }
  // Runs only after a successful open, since a constructor that throws leaves no object to
  // destroy.
  ~FileDescriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

MappedFile::MappedFile(const std::string &file) : name_(file) {
  FileDescriptor fd(file);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) ThrowBinaryErrno(errno, "while reading the size of " + file);
  if (!S_ISREG(info.st_mode)) ThrowBinaryFormat(file, "A binary model must be a regular file");
  size_ = static_cast<uint64_t>(info.st_size);
  // An empty file is not mapped: data_ stays null and the destructor skips munmap.
  if (size_ == 0) return;
  // The descriptor is closed when the constructor returns; the mapping stays valid after that.
  void *mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) ThrowBinaryErrno(errno, "while mapping " + file);
  data_ = static_cast<const uint8_t *>(mapped);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<uint8_t *>(data_), size_);
}

std::size_t ReadFilePrefix(const std::string &file, uint8_t *out, std::size_t length, uint64_t &file_size) {
  FileDescriptor fd(file);
  struct stat info;
  file_size = 0;
  // A file that is not regular reports size 0 and 0 bytes read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  file_size = static_cast<uint64_t>(info.st_size);
  std::size_t got = 0;
  // Loops because read may return fewer bytes than asked or be interrupted by a signal (EINTR); a
  // return of 0 means the file is shorter than length.
  while (got < length) {
    ssize_t ret = ::read(fd.get(), out + got, length - got);
    if (ret < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (ret == 0) break;
    got += static_cast<std::size_t>(ret);
  }
  return got;
}

}  // namespace ngram
}  // namespace lm
