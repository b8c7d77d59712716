// Exceptions of the language-model library. Every failure while loading a
// model leaves the loader as one of these; nothing in lm/ ends the process.
//
//   util::Exception (std::exception)       base of all, carries the text
//     util::ErrnoException                 a system call failed (open, read,
//                                          stat), e.g. missing file, directory
//     lm::LoadException
//       lm::FormatLoadException            the file's content is malformed
//         lm::SpecialWordMissingException  "<s>" or "</s>" is not a unigram
//         lm::EndOfFileException           the text stops in the middle
//         lm::ParseNumberException         a number field does not parse
//         lm::CompressedException          a gzip/bzip2 stream is corrupt,
//                                          or the compression is unsupported
//
// Texts read like the reference n-gram library's ones; ARPA errors end in
// " Byte: N" (offset in the uncompressed text) followed by the file name and
// line. Exception objects are not shared between threads.
#pragma once

#include <exception>
#include <string>

namespace util {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : what_(std::move(message)) {}
  const char *what() const noexcept override { return what_.c_str(); }

  // Loaders add where the failure happened while the exception unwinds.
  void AppendMessage(const std::string &more) { what_ += more; }

 private:
  std::string what_;
};

class ErrnoException : public Exception {
 public:
  // Text: strerror(error) followed by " " and context, e.g.
  // "No such file or directory while opening model.arpa".
  ErrnoException(int error, const std::string &context);
  int Error() const noexcept { return error_; }

 private:
  int error_;
};

}  // namespace util

namespace lm {

class LoadException : public util::Exception {
 public:
  using util::Exception::Exception;
};

class FormatLoadException : public LoadException {
 public:
  using LoadException::LoadException;
};

class SpecialWordMissingException : public FormatLoadException {
 public:
  using FormatLoadException::FormatLoadException;
};

class EndOfFileException : public FormatLoadException {
 public:
  EndOfFileException() : FormatLoadException("End of file") {}
};

class ParseNumberException : public FormatLoadException {
 public:
  using FormatLoadException::FormatLoadException;
};

class CompressedException : public FormatLoadException {
 public:
  using FormatLoadException::FormatLoadException;
};

}  // namespace lm
