// Buffered reader of (possibly compressed) text that hands out tokens, numbers
// and lines without copying, and knows where it is: byte offset in the
// uncompressed text and line number, for error messages. While it reads a
// regular file it advances a progress bar over the file's (compressed) size.
// A line or a token may hold at most kMaxLine bytes, so a hostile file (one
// endless line, a compressed bomb, /dev/zero) costs a few MiB, never its size.
// Pieces it returns stay valid until the next read call. One thread only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "lm/progress_bar.h"
#include "lm/read_compressed.h"
#include "lm/string_piece.h"

namespace lm {

class FileReader {
 public:
  // Real models have words of a few bytes and lines of a few hundred.
  static const std::size_t kMaxLine = std::size_t(1) << 20;

  // Opens `name`; throws util::ErrnoException when it cannot. With
  // `progress` set, writes "Reading <name>" and draws a progress bar there.
  FileReader(const char *name, std::ostream *progress);
  ~FileReader();
  FileReader(const FileReader &) = delete;
  FileReader &operator=(const FileReader &) = delete;

  // Starts reading (detects compression); may throw like the reads below.
  void Start();

  // Next byte, consumed; throws lm::EndOfFileException at the end.
  char Get();
  // Next byte without consuming it; -1 at the end.
  int Peek();

  // Skips whitespace (newlines included), then returns the bytes up to the
  // next whitespace or the end. Throws lm::EndOfFileException when only
  // whitespace is left, lm::FormatLoadException when the token is longer
  // than kMaxLine (offset left at its start).
  StringPiece ReadToken();
  // ReadToken parsed as a float; throws lm::ParseNumberException (offset left
  // at the token) when it is not one.
  float ReadFloat();
  // Next line without its "\n" (and without a trailing "\r"); false at the
  // end when no byte is left. A last line without "\n" is returned. Throws
  // lm::FormatLoadException, offset left at its start, when the line holds
  // more than kMaxLine bytes before its "\n".
  bool ReadLine(StringPiece &line);
  // Skips spaces, tabs and carriage returns, not newlines.
  void SkipBlanks();

  uint64_t Offset() const { return base_offset_ + pos_; }
  // Line of the next unread byte. Counts the buffer: for error messages only.
  uint64_t LineNumber() const;
  // Line that the last ReadLine returned, 0 when a token was read since:
  // faults found in a whole line are reported there.
  uint64_t LastLineNumber() const {
    return last_line_valid_ ? LineNumber() - (last_line_newline_ ? 1 : 0) : 0;
  }
  const std::string &Name() const { return name_; }
  // Size of the text when known in advance (a regular uncompressed file), else 0.
  uint64_t KnownTextSize() const { return source_ && !source_->Compressed() ? regular_size_ : 0; }

  // Completes the progress bar.
  void FinishProgress();

  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  }

 private:
  // Moves unread bytes to the front and reads more; false at the end.
  bool Fill();

  std::string name_;
  int fd_ = -1;
  std::ostream *progress_out_;
  std::unique_ptr<ProgressBar> progress_;
  std::unique_ptr<ByteSource> source_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  uint64_t regular_size_ = 0;
  uint64_t base_offset_ = 0;
  uint64_t lines_before_ = 0;  // newlines in bytes already dropped from buf_
  bool last_line_valid_ = false;
  bool last_line_newline_ = false;
  bool eof_ = false;
};

// Input quoted in a message: at most 100 bytes of it, cut at a character
// boundary and marked "... [cut]" when it is longer; control bytes and bytes
// that are not well-formed UTF-8 are written as \xNN.
std::string Excerpt(StringPiece text);

// Parses the whole of `token` as a float, correctly rounded; false if it is
// not exactly one number. Accepts "inf", "-inf", "nan" spellings.
bool ParseFloat(StringPiece token, float &out);

}  // namespace lm
