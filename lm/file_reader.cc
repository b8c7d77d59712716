#include "lm/file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "lm/exceptions.h"

namespace lm {
namespace {
const std::size_t kInitialBuffer = 1 << 20;
}  // namespace

bool ParseFloat(StringPiece token, float &out) {
  const char *begin = token.data();
  const char *end = begin + token.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  std::from_chars_result res = std::from_chars(begin, end, out, std::chars_format::general);
  return res.ec == std::errc() && res.ptr == end;
}

FileReader::FileReader(const char *name, std::ostream *progress) : name_(name), progress_out_(progress) {
  do {
    fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd_ == -1 && errno == EINTR);
  if (fd_ == -1) throw util::ErrnoException(errno, std::string("while opening ") + name);
}

FileReader::~FileReader() {
  progress_.reset();
  if (fd_ != -1) ::close(fd_);
}

void FileReader::Start() {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) regular_size_ = static_cast<uint64_t>(st.st_size);
  if (progress_out_) {
    // A directory gets the bar too: its reads fail below with the system's reason.
    if (::fstat(fd_, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      *progress_out_ << "Reading " << name_ << '\n';
      progress_.reset(new ProgressBar(progress_out_, static_cast<uint64_t>(st.st_size)));
    } else {
      *progress_out_ << "File " << name_ << " isn't normal.  Using slower read() instead of mmap().  No progress bar.\n";
    }
  }
  buf_.resize(kInitialBuffer);
  source_ = OpenByteSource(fd_, name_);
}

void FileReader::FinishProgress() {
  if (progress_) progress_->Finish();
}

bool FileReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    lines_before_ += static_cast<uint64_t>(std::count(buf_.data(), buf_.data() + pos_, '\n'));
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    base_offset_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  if (progress_) progress_->Set(source_->RawConsumed());
  std::size_t got = source_->Read(buf_.data() + end_, buf_.size() - end_);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

char FileReader::Get() {
  if (pos_ == end_ && !Fill()) throw EndOfFileException();
  return buf_[pos_++];
}

int FileReader::Peek() {
  if (pos_ == end_ && !Fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_]);
}

void FileReader::SkipBlanks() {
  for (;;) {
    while (pos_ < end_) {
      const char c = buf_[pos_];
      if (c != ' ' && c != '\t' && c != '\r') return;
      ++pos_;
    }
    if (!Fill()) return;
  }
}

StringPiece FileReader::ReadToken() {
  last_line_valid_ = false;
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!Fill()) throw EndOfFileException();
  }
  std::size_t scan = pos_;
  for (;;) {
    while (scan < end_ && !IsSpace(buf_[scan])) ++scan;
    if (scan < end_) break;
    const std::size_t done = scan - pos_;
    if (!Fill()) {
      scan = end_;
      break;
    }
    scan = pos_ + done;
  }
  StringPiece token(buf_.data() + pos_, scan - pos_);
  pos_ = scan;
  return token;
}

float FileReader::ReadFloat() {
  StringPiece token = ReadToken();
  float value;
  if (!ParseFloat(token, value) || std::isnan(value)) {
    const std::string text = token.as_string();
    // Leave the offset at the token, where the bad number starts.
    pos_ -= token.size();
    throw ParseNumberException("Could not parse \"" + text + "\" into a float");
  }
  return value;
}

bool FileReader::ReadLine(StringPiece &line) {
  if (pos_ == end_ && !Fill()) return false;
  std::size_t scan = pos_;
  bool newline = false;
  for (;;) {
    const char *found = static_cast<const char *>(std::memchr(buf_.data() + scan, '\n', end_ - scan));
    if (found) {
      scan = static_cast<std::size_t>(found - buf_.data());
      newline = true;
      break;
    }
    const std::size_t done = end_ - pos_;
    if (!Fill()) {
      scan = end_;
      break;
    }
    scan = pos_ + done;
  }
  std::size_t stop = scan;
  if (stop > pos_ && buf_[stop - 1] == '\r') --stop;
  line = StringPiece(buf_.data() + pos_, stop - pos_);
  pos_ = newline ? scan + 1 : scan;
  last_line_valid_ = true;
  last_line_newline_ = newline;
  return true;
}

uint64_t FileReader::LineNumber() const {
  return lines_before_ + static_cast<uint64_t>(std::count(buf_.data(), buf_.data() + pos_, '\n')) + 1;
}

}  // namespace lm
