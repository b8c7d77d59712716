/*
 * Checks and reports the vocabulary strings that fill a binary file from offset to its end. A
 * first pass checks the leading "<unk>" and counts NUL-terminated words. Only when the count
 * equals expected does a second pass hand each word to the collector with its index.
 */
#include "lm/binary_vocab_strings.h"

#include <cstring>

#include "lm/binary_errors.h"
#include "lm/enumerate_vocab.h"

namespace lm {
namespace ngram {

void ReadVocabularyStrings(const uint8_t *file_data, uint64_t file_size, uint64_t offset, uint64_t expected,
                           EnumerateVocab *enumerate, const std::string &file) {
  const char *begin = reinterpret_cast<const char *>(file_data) + offset;
  const char *end = reinterpret_cast<const char *>(file_data) + file_size;
  static const char kUnknown[] = "<unk>";  // with its NUL: 6 bytes
  // Comparing all six bytes checks the terminator too, so a first word such as "<unknown>" fails.
  if (static_cast<uint64_t>(end - begin) < sizeof(kUnknown) || std::memcmp(begin, kUnknown, sizeof(kUnknown)) != 0)
    ThrowBinaryFormat(file, "Vocabulary words are in the wrong place: the strings at byte " +
                                std::to_string(offset) + " do not start with <unk>.  The binary file is "
                                "truncated or corrupt.");
  uint64_t count = 0;
  for (const char *at = begin; at < end; ++count) {
    const void *nul = std::memchr(at, 0, end - at);
    if (!nul) {
      // Forcing the count above expected makes the check below fail for a cut-off last word.
      count = expected + 1;  // an unterminated word: the end is cut off
      break;
    }
    at = static_cast<const char *>(nul) + 1;
  }
  if (count != expected)
    ThrowBinaryFormat(file, "The binary file has the wrong number of words at the end.  This could be caused by "
                            "a truncated binary file.");
  if (!enumerate) return;
  WordIndex index = 0;
  // No null check is needed here because the first pass found a terminator for each word;
  // "<unk>\0the\0" gives Add(0, "<unk>") then Add(1, "the").
  for (const char *at = begin; at < end; ++index) {
    const char *nul = static_cast<const char *>(std::memchr(at, 0, end - at));
    enumerate->Add(index, StringPiece(at, nul - at));
    at = nul + 1;
  }
}

}  // namespace ngram
}  // namespace lm
