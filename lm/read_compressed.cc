/*
 * Wraps a file descriptor in a ByteSource chosen by sniffing its first six bytes: plain bytes,
 * zlib inflation or libbz2 decompression. RawInput replays those sniffed bytes before reading
 * further from the descriptor, so every decoder sees the data from where sniffing began, and it
 * counts the raw bytes for RawConsumed. The decoders refill a 64 KiB input buffer from RawInput,
 * restart after each finished member or stream while input remains, and throw CompressedException
 * when input ends mid-stream.
 */
#include "lm/read_compressed.h"

#include <bzlib.h>
#include <errno.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lm/exceptions.h"

namespace lm {
namespace {

const std::size_t kRawChunk = 1 << 16;

// Returns after one successful read, which may be short or zero at end of file; EINTR retries, and
// any other error throws with errno.
std::size_t ReadOnce(int fd, void *to, std::size_t size, const std::string &name) {
  for (;;) {
    ssize_t got = ::read(fd, to, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw util::ErrnoException(errno, "while reading " + name);
  }
}

// Raw bytes already taken from the file to detect its kind come first.
class RawInput {
 public:
  RawInput(int fd, const std::string &name, std::string head) : fd_(fd), name_(name), head_(std::move(head)) {}

  // Serves leftover head bytes first, then tops up with one descriptor read: with 6 head bytes and
  // size 10 it copies 6 and asks the descriptor for 4. The result may fall short of size.
  std::size_t Read(void *to, std::size_t size) {
    std::size_t n = 0;
    if (head_pos_ < head_.size()) {
      n = std::min(size, head_.size() - head_pos_);
      std::memcpy(to, head_.data() + head_pos_, n);
      head_pos_ += n;
    }
    if (n < size) n += ReadOnce(fd_, static_cast<char *>(to) + n, size - n, name_);
    consumed_ += n;
    return n;
  }
  uint64_t Consumed() const { return consumed_; }

 private:
  int fd_;
  std::string name_;
  std::string head_;
  std::size_t head_pos_ = 0;
  uint64_t consumed_ = 0;
};

class PlainSource : public ByteSource {
 public:
  explicit PlainSource(RawInput raw) : raw_(std::move(raw)) {}
  std::size_t Read(void *to, std::size_t size) override { return raw_.Read(to, size); }
  uint64_t RawConsumed() const override { return raw_.Consumed(); }
  bool Compressed() const override { return false; }

 private:
  RawInput raw_;
};

class GzipSource : public ByteSource {
 public:
  // The z_stream is zeroed so that inflateInit2 uses zlib's default allocators and starts with no
  // input.
  explicit GzipSource(RawInput raw) : raw_(std::move(raw)), in_(kRawChunk) {
    std::memset(&stream_, 0, sizeof(stream_));
    // 32 + 15: accept gzip and zlib headers with the largest window.
    if (inflateInit2(&stream_, 32 + 15) != Z_OK) throw CompressedException("zlib failed to initialise");
  }
  ~GzipSource() override { inflateEnd(&stream_); }

  std::size_t Read(void *to, std::size_t size) override {
    if (done_ || size == 0) return 0;
    stream_.next_out = static_cast<Bytef *>(to);
    // avail_out is a uInt, so one call asks for at most 1u << 30 bytes of output.
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      if (stream_.avail_in == 0 && !raw_eof_) {
        std::size_t got = raw_.Read(in_.data(), in_.size());
        if (got == 0) raw_eof_ = true;
        stream_.next_in = in_.data();
        stream_.avail_in = static_cast<uInt>(got);
      }
      const uInt before = stream_.avail_out;
      int ret = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = before - stream_.avail_out;
      if (ret == Z_STREAM_END) {
        // Another gzip member may follow.
        if (stream_.avail_in == 0 && !raw_eof_) {
          std::size_t got = raw_.Read(in_.data(), in_.size());
          if (got == 0) raw_eof_ = true;
          stream_.next_in = in_.data();
          stream_.avail_in = static_cast<uInt>(got);
        }
        // Input left over after a stream end is taken as the next member; inflateReset keeps the
        // window settings from inflateInit2 and parses a fresh header.
        if (stream_.avail_in == 0) {
          done_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
          Fail(Z_STREAM_ERROR);
        }
      } else if (ret != Z_OK) {
        Fail(ret);
      }
      const std::size_t total = static_cast<std::size_t>(stream_.next_out - static_cast<Bytef *>(to));
      // Returns as soon as any output exists, so a call may return fewer than size bytes; it loops
      // again only while nothing has been produced.
      if (total > 0 || done_) return total;
      if (produced == 0 && raw_eof_ && stream_.avail_in == 0 && ret == Z_OK) {
        // No progress possible: the data stops before the end of the stream.
        Fail(Z_BUF_ERROR);
      }
    }
  }

  uint64_t RawConsumed() const override { return raw_.Consumed(); }
  bool Compressed() const override { return true; }

 private:
  // Uses zlib's msg text when set; the Z_BUF_ERROR note covers the no-progress case in Read.
  void Fail(int code) {
    std::string message = "zlib encountered ";
    message += stream_.msg ? stream_.msg : "an error ";
    message += " code " + std::to_string(code);
    if (code == Z_BUF_ERROR) message += " (the gzip data is truncated)";
    throw CompressedException(message);
  }

  RawInput raw_;
  std::vector<Bytef> in_;
  z_stream stream_;
  bool raw_eof_ = false;
  bool done_ = false;
};

class Bzip2Source : public ByteSource {
 public:
  // In BZ2_bzDecompressInit, verbosity 0 and small 0 select the normal, faster decompression mode.
  explicit Bzip2Source(RawInput raw) : raw_(std::move(raw)), in_(kRawChunk) {
    std::memset(&stream_, 0, sizeof(stream_));
    Init();
  }
  // open_ keeps the destructor from ending a stream that Init never opened or that a failed
  // restart left closed.
  ~Bzip2Source() override {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }

  std::size_t Read(void *to, std::size_t size) override {
    if (done_ || size == 0) return 0;
    stream_.next_out = static_cast<char *>(to);
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      if (stream_.avail_in == 0 && !raw_eof_) Refill();
      const unsigned before = stream_.avail_out;
      int ret = BZ2_bzDecompress(&stream_);
      const std::size_t produced = before - stream_.avail_out;
      if (ret == BZ_STREAM_END) {
        // Another bzip2 stream may follow.
        if (stream_.avail_in == 0 && !raw_eof_) Refill();
        if (stream_.avail_in == 0) {
          done_ = true;
        } else {
          // libbz2 has no reset, so the stream is ended and reinitialised; the input and output
          // pointers are saved first and restored afterwards, so the unread input feeds the next
          // stream and output continues at the same place.
          char *next_in = stream_.next_in;
          unsigned avail_in = stream_.avail_in;
          char *next_out = stream_.next_out;
          unsigned avail_out = stream_.avail_out;
          BZ2_bzDecompressEnd(&stream_);
          open_ = false;
          Init();
          stream_.next_in = next_in;
          stream_.avail_in = avail_in;
          stream_.next_out = next_out;
          stream_.avail_out = avail_out;
        }
      } else if (ret != BZ_OK) {
        Fail(ret);
      }
      const std::size_t total = static_cast<std::size_t>(stream_.next_out - static_cast<char *>(to));
      if (total > 0 || done_) return total;
      if (produced == 0 && raw_eof_ && stream_.avail_in == 0) {
        throw CompressedException("bzip2 data ends before the end of its stream (the file is truncated)");
      }
    }
  }

  uint64_t RawConsumed() const override { return raw_.Consumed(); }
  bool Compressed() const override { return true; }

 private:
  void Init() {
    int ret = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (ret != BZ_OK) Fail(ret);
    open_ = true;
  }
  void Refill() {
    std::size_t got = raw_.Read(in_.data(), in_.size());
    if (got == 0) raw_eof_ = true;
    stream_.next_in = in_.data();
    stream_.avail_in = static_cast<unsigned>(got);
  }
  [[noreturn]] void Fail(int code) {
    switch (code) {
      case BZ_MEM_ERROR:
        throw CompressedException("bzip2 ran out of memory");
      case BZ_DATA_ERROR:
      case BZ_DATA_ERROR_MAGIC:
        throw CompressedException("bzip2 detected a corrupt file");
      default:
        throw CompressedException("bzip2 failed with code " + std::to_string(code));
    }
  }

  RawInput raw_;
  std::vector<char> in_;
  bz_stream stream_;
  bool open_ = false;
  bool raw_eof_ = false;
  bool done_ = false;
};

}  // namespace

// Calls ReadOnce until size bytes have arrived or a zero read signals end of file.
std::size_t ReadFully(int fd, void *to, std::size_t size, const std::string &name) {
  std::size_t total = 0;
  char *out = static_cast<char *>(to);
  while (total < size) {
    std::size_t got = ReadOnce(fd, out + total, size - total, name);
    if (got == 0) break;
    total += got;
  }
  return total;
}

std::unique_ptr<ByteSource> OpenByteSource(int fd, const std::string &name) {
  // Six bytes is the longest signature tested below; head shrinks to what the file held, so a
  // shorter file still gets the checks that fit.
  std::string head(6, '\0');
  head.resize(ReadFully(fd, &head[0], head.size(), name));
  const unsigned char *h = reinterpret_cast<const unsigned char *>(head.data());
  // raw receives its own copy of head, so the sniffed bytes are replayed to whichever source is
  // built.
  RawInput raw(fd, name, head);
  if (head.size() >= 2 && h[0] == 0x1f && h[1] == 0x8b) return std::unique_ptr<ByteSource>(new GzipSource(std::move(raw)));
  if (head.size() >= 3 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h')
    return std::unique_ptr<ByteSource>(new Bzip2Source(std::move(raw)));
  if (head.size() >= 6 && !std::memcmp(head.data(), "\xFD" "7zXZ\0", 6)) {
    throw CompressedException(name + " is xz-compressed, which this build cannot read; decompress it (unxz) or "
                                     "recompress it with gzip or bzip2");
  }
  // Anything unmatched, an empty file included, is read as plain bytes.
  return std::unique_ptr<ByteSource>(new PlainSource(std::move(raw)));
}

}  // namespace lm
