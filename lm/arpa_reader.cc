/*
 * Parses ARPA text in small steps over a FileReader. Whole lines are used for the data block, the
 * section headers and the end marker, while the fields of each n-gram line are read token by token
 * through the reader's float and character calls. The caller must call the functions in file
 * order: the counts, then for each order a header and its lines, then the end marker. Each
 * function leaves the reader just past what it consumed. Malformed text throws
 * FormatLoadException, and input that ends early throws EndOfFileException.
 */
#include "lm/arpa_reader.h"

#include <cmath>
#include <sstream>
#include <string>

#include "lm/exceptions.h"

namespace lm {
namespace {

// A line made only of characters that FileReader::IsSpace accepts counts as blank, and so does the
// empty line.
bool IsBlankLine(StringPiece line) {
  for (char c : line) {
    if (!FileReader::IsSpace(c)) return false;
  }
  return true;
}

// Drops trailing characters that IsSpace accepts, so a header followed by trailing whitespace
// still compares equal to its expected text.
StringPiece TrimRight(StringPiece line) {
  while (!line.empty() && FileReader::IsSpace(line.back())) line.remove_suffix(1);
  return line;
}

// Default stream formatting, as the messages print numbers.
std::string FormatNumber(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// If the input ends before a non-blank line appears, this throws EndOfFileException instead of
// returning an empty piece.
StringPiece ReadNonBlankLine(FileReader &in) {
  StringPiece line;
  do {
    if (!in.ReadLine(line)) throw EndOfFileException();
  } while (IsBlankLine(line));
  return line;
}

// Accepts only 1 to 18 decimal digits, which keeps value * 10 + digit inside 64 bits. Example:
// "42" gives 42 with ok true. "4a" sets ok to false and returns the partial value 4, which callers
// ignore. An empty string gives 0 with ok false.
uint64_t ParseCount(StringPiece text, bool &ok) {
  ok = !text.empty() && text.size() <= 18;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

void ReadArpaCounts(FileReader &in, std::vector<uint64_t> &counts) {
  counts.clear();
  StringPiece line;
  // Blank lines and lines starting with '#' are skipped only before the data marker. Inside the
  // count section, no comment lines are allowed.
  do {
    if (!in.ReadLine(line)) throw EndOfFileException();
  } while (IsBlankLine(line) || line[0] == '#');
  if (TrimRight(line) != "\\data\\") {
    // A file that starts with the binary magic prefix gets a specific message instead of the
    // generic first-line error.
    if (line.substr(0, 8) == "mmap lm ") {
      throw FormatLoadException(
          "This looks like a binary file but got sent to the ARPA parser.  Did you compress the binary file or pass "
          "a binary file where only ARPA files are accepted?");
    }
    throw FormatLoadException("first non-empty line was \"" + Excerpt(line) + "\" not \\data\\.");
  }
  // The count lines end at the first blank line, which this loop consumes. Input that ends before
  // that line throws EndOfFileException.
  for (;;) {
    if (!in.ReadLine(line)) throw EndOfFileException();
    if (IsBlankLine(line)) break;
    StringPiece rest = TrimRight(line);
    const std::size_t equals = rest.find('=');
    if (rest.substr(0, 6) != "ngram " || equals == StringPiece::npos) {
      throw FormatLoadException("Expected a count line \"ngram N=C\" in the \\data\\ section but got \"" +
                                Excerpt(line) + "\"");
    }
    bool ok;
    const uint64_t order = ParseCount(rest.substr(6, equals - 6), ok);
    // The parsed N must equal the number of counts already stored plus one, so orders run 1, 2, 3
    // with no gap or repeat. Example: after "ngram 1=10", the next count line must say ngram 2.
    if (!ok || order != counts.size() + 1) {
      throw FormatLoadException("ngram count lengths should be consecutive starting with 1: " + Excerpt(line));
    }
    const StringPiece count_text = rest.substr(equals + 1);
    const uint64_t count = ParseCount(count_text, ok);
    if (!ok) throw FormatLoadException("Bad count " + Excerpt(count_text));
    counts.push_back(count);
  }
}

void ReadNgramHeader(FileReader &in, unsigned n) {
  const StringPiece line = ReadNonBlankLine(in);
  // For n = 3 the expected header is \3-grams:.
  const std::string expected = "\\" + std::to_string(n) + "-grams:";
  if (TrimRight(line) != expected) {
    throw FormatLoadException("Was expecting n-gram header " + expected + " but got " + Excerpt(line) +
                              " instead");
  }
}

float ReadNgramProb(FileReader &in) {
  // In ARPA text a tab separates the probability from the words, so any other character after the
  // number is refused.
  const float prob = in.ReadFloat();
  if (prob > 0.0f) {
    throw FormatLoadException("Positive log probability " + FormatNumber(prob) +
                              " in the model.  This is a bug in IRSTLM; you can set "
                              "config.positive_log_probability = SILENT or pass -i to build_binary to substitute 0.0 "
                              "for the log probability.  Error");
  }
  if (in.Get() != '\t') throw FormatLoadException("Expected tab after probability");
  return prob;
}

namespace {
void ExpectEndOfLine(FileReader &in) {
  in.SkipBlanks();
  // SkipBlanks leaves the reader on the first non-blank character. That character must be the
  // newline; otherwise it is quoted alone in the error.
  const char c = in.Get();
  if (c != '\n') {
    throw FormatLoadException("Expected the end of the line but got '" + Excerpt(StringPiece(&c, 1)) + "'");
  }
}
}  // namespace

float ReadNgramBackoff(FileReader &in) {
  in.SkipBlanks();
  // A newline right after the words means the line has no backoff.
  if (in.Peek() == '\n') {
    in.Get();
    return -0.0f;
  }
  const float backoff = in.ReadFloat();
  // An infinite backoff is refused, while any finite value, negative or positive, is kept.
  if (std::isinf(backoff)) throw FormatLoadException("Bad backoff " + FormatNumber(backoff));
  ExpectEndOfLine(in);
  // Both +0.0 and -0.0 compare equal to 0.0f, so an explicit zero of either sign returns the same
  // -0.0 as a missing backoff.
  return backoff == 0.0f ? -0.0f : backoff;
}

void ReadLongestEnd(FileReader &in) {
  in.SkipBlanks();
  if (in.Peek() == '\n') {
    in.Get();
    return;
  }
  const float backoff = in.ReadFloat();
  // A highest-order line may carry a trailing backoff only when it equals zero, and the value is
  // then read and discarded.
  if (backoff != 0.0f) {
    throw FormatLoadException("Non-zero backoff " + FormatNumber(backoff) +
                              " provided for an n-gram of the highest order, which has no backoff");
  }
  ExpectEndOfLine(in);
}

void ReadArpaEnd(FileReader &in) {
  const StringPiece line = ReadNonBlankLine(in);
  if (TrimRight(line) != "\\end\\") {
    throw FormatLoadException("Expected \\end\\ after the last n-gram section but got " + Excerpt(line));
  }
  StringPiece rest;
  // Reads to the end of input, so a normal return means the whole file was consumed.
  while (in.ReadLine(rest)) {
    if (!IsBlankLine(rest)) throw FormatLoadException("Trailing line " + Excerpt(rest));
  }
}

}  // namespace lm
