/*
 * Turns a file descriptor into a buffered stream of lines, tokens and floats for model text. Start
 * must run after construction and before any read: it records the regular size, sets up the
 * progress bar and opens the byte source that Fill reads through. Fill keeps the unread bytes at
 * the front of buf_ and grows the buffer only when one piece fills it, while base_offset_ and
 * lines_before_ carry the offset and line count of bytes already dropped. Returned pieces point
 * into buf_, so the next Fill may move them. Excerpt and ParseFloat serve error messages and
 * number fields.
 */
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
const std::size_t kExcerptBytes = 100;

// Bytes of the well-formed, printable UTF-8 character at text[at]; 0 for a
// control byte or a byte that starts no well-formed character.
std::size_t Utf8Length(StringPiece text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // ASCII is printable unless below 0x20 (tab excepted) or DEL, so a newline yields 0 and is
  // spelled out in hex.
  if (c < 0x80) return (c < 0x20 && c != '\t') || c == 0x7F ? 0 : 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // The second-byte bounds exclude overlong forms: after E0 it must lie in A0..BF, so E0 80 80
    // is refused.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    // After F4 the second byte is limited to 80..8F, which caps the code point at U+10FFFF.
    if (c == 0xF4) high = 0x8F;
  } else {
    // Lead bytes C0, C1 and F5..FF, and stray continuation bytes, fall through to here.
    return 0;
  }
  // A character cut off by the end of the text counts as stray bytes.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// noinline and cold keep this throwing path apart from the scanning loops that call it.
[[noreturn]] __attribute__((noinline, cold)) void TooLong(const char *what, const char *holder, StringPiece start) {
  throw FormatLoadException(std::string(what) + " longer than " + std::to_string(FileReader::kMaxLine) +
                            " bytes (1 MiB), the most one " + holder + " of a model file may hold: \"" +
                            Excerpt(start) + "\"");
}
}  // namespace

// Out-of-class definition of the in-class constant, needed wherever it is bound to a reference.
const std::size_t FileReader::kMaxLine;

std::string Excerpt(StringPiece text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8Length(text, i);
    // Stops before a character that would pass 100 bytes: 99 ASCII bytes then a 2-byte character
    // give 101 > 100, so the character is left out and the cut marker added.
    if (i + length > kExcerptBytes) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (length == 0) {
      // Control and stray bytes are spelled out: a NUL would end the message
      // early and invalid UTF-8 could not become a Python string.
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
  if (i < text.size()) out += "... [cut]";
  return out;
}

bool ParseFloat(StringPiece token, float &out) {
  const char *begin = token.data();
  const char *end = begin + token.size();
  // std::from_chars accepts no leading '+', so one is skipped; a lone "+" then leaves nothing and
  // fails.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  std::from_chars_result res = std::from_chars(begin, end, out, std::chars_format::general);
  // The number must fill the whole token: "1.5x" stops at 'x' and is refused.
  return res.ec == std::errc() && res.ptr == end;
}

FileReader::FileReader(const char *name, std::ostream *progress) : name_(name), progress_out_(progress) {
  // Retries while the open is interrupted by a signal.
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
  // Only a regular file's size is kept; KnownTextSize reports it for uncompressed input.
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
    // Newlines and bytes about to be dropped are added to lines_before_ and base_offset_, so
    // LineNumber and Offset stay absolute after the move.
    lines_before_ += static_cast<uint64_t>(std::count(buf_.data(), buf_.data() + pos_, '\n'));
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    base_offset_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  // Grows only when the unread tail fills the whole buffer; ReadToken and ReadLine stop once a
  // piece passes kMaxLine, which keeps the buffer small.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  if (progress_) progress_->Set(source_->RawConsumed());
  std::size_t got = source_->Read(buf_.data() + end_, buf_.size() - end_);
  if (got == 0) {
    // eof_ stays set, so later calls return false without reading.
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
  // Returned as unsigned char so a 0xFF byte is not mistaken for the -1 end marker.
  return static_cast<unsigned char>(buf_[pos_]);
}

void FileReader::SkipBlanks() {
  for (;;) {
    while (pos_ < end_) {
      const char c = buf_[pos_];
      // Newlines are not skipped, so the caller can see where a line ends.
      if (c != ' ' && c != '\t' && c != '\r') return;
      ++pos_;
    }
    if (!Fill()) return;
  }
}

StringPiece FileReader::ReadToken() {
  // Reading a token drops the line context, so LastLineNumber gives 0.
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
    // Fill moves the unread bytes to the front, so the scanned length is saved and scan is rebuilt
    // from the new pos_ without rescanning.
    const std::size_t done = scan - pos_;
    // Stops refilling once the token passes kMaxLine, which bounds the buffer.
    if (done > kMaxLine) break;
    if (!Fill()) {
      // At the end of the input the token runs to the last byte.
      scan = end_;
      break;
    }
    scan = pos_ + done;
  }
  if (scan - pos_ > kMaxLine) TooLong("Word", "word or number", StringPiece(buf_.data() + pos_, scan - pos_));
  StringPiece token(buf_.data() + pos_, scan - pos_);
  pos_ = scan;
  return token;
}

float FileReader::ReadFloat() {
  StringPiece token = ReadToken();
  float value;
  // NaN is refused here even though ParseFloat accepts it, so a "nan" field throws.
  if (!ParseFloat(token, value) || std::isnan(value)) {
    const std::string text = Excerpt(token);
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
    // The search resumes at scan, so bytes already checked for a newline are not searched again
    // after a Fill.
    const char *found = static_cast<const char *>(std::memchr(buf_.data() + scan, '\n', end_ - scan));
    if (found) {
      scan = static_cast<std::size_t>(found - buf_.data());
      newline = true;
      break;
    }
    const std::size_t done = end_ - pos_;
    if (done > kMaxLine) {
      scan = end_;
      break;
    }
    if (!Fill()) {
      scan = end_;
      break;
    }
    scan = pos_ + done;
  }
  if (scan - pos_ > kMaxLine) {
    last_line_valid_ = false;  // the fault is on this line, not the last one returned
    TooLong("Line", "line", StringPiece(buf_.data() + pos_, scan - pos_));
  }
  std::size_t stop = scan;
  // Only one '\r' right before the newline or the end is removed, so CRLF text reads like LF text.
  if (stop > pos_ && buf_[stop - 1] == '\r') --stop;
  line = StringPiece(buf_.data() + pos_, stop - pos_);
  // The newline itself is consumed; a last line without one leaves pos_ at the end.
  pos_ = newline ? scan + 1 : scan;
  last_line_valid_ = true;
  // Remembered so that LastLineNumber subtracts 1 only when pos_ has passed a newline.
  last_line_newline_ = newline;
  return true;
}

uint64_t FileReader::LineNumber() const {
  return lines_before_ + static_cast<uint64_t>(std::count(buf_.data(), buf_.data() + pos_, '\n')) + 1;
}

}  // namespace lm
