// Malformed ARPA input: every case must end in a clear exception of the
// right type that says what went wrong and where (byte offset in the text),
// never in a crash, a hang or a silently wrong model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <random>
#include <memory>
#include <sstream>
#include <string>

#include "lm/exceptions.h"
#include "lm/model_factory.h"
#include "lm/state.h"
#include "lm_test_files.h"

namespace {

// A valid trigram model that every error case damages. The counts 5/3/1 match the lines listed,
// <s> and </s> are present, and the one 3-gram carries no backoff, as the top order must.
const char kGood[] =
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=3\n"
    "ngram 3=1\n"
    "\n"
    "\\1-grams:\n"
    "-1\t<unk>\t0\n"
    "0\t<s>\t-0.5\n"
    "-1.5\t</s>\t0\n"
    "-2\ta\t-0.25\n"
    "-2.5\tb\t-0.125\n"
    "\n"
    "\\2-grams:\n"
    "-0.5\t<s> a\t-0.75\n"
    "-0.25\ta b\t0\n"
    "-0.75\tb </s>\n"
    "\n"
    "\\3-grams:\n"
    "-0.375\t<s> a b\n"
    "\n"
    "\\end\\\n";

// Replaces only the first occurrence. It throws when the text is absent, so a fixture that no
// longer matches fails loudly instead of quietly testing the undamaged model.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text lacks " + from);
  return text.replace(at, from.size(), to);
}

enum Kind { kFormat, kEndOfFile, kParseNumber, kSpecialWord, kCompressed };

// dynamic_cast also accepts subclasses of each exception type. The final return covers values
// outside the enum.
bool IsKind(const util::Exception &e, Kind kind) {
  switch (kind) {
    case kFormat:
      return dynamic_cast<const lm::FormatLoadException *>(&e) != nullptr;
    case kEndOfFile:
      return dynamic_cast<const lm::EndOfFileException *>(&e) != nullptr;
    case kParseNumber:
      return dynamic_cast<const lm::ParseNumberException *>(&e) != nullptr;
    case kSpecialWord:
      return dynamic_cast<const lm::SpecialWordMissingException *>(&e) != nullptr;
    case kCompressed:
      return dynamic_cast<const lm::CompressedException *>(&e) != nullptr;
  }
  return false;
}

// Runs the loader with its progress output captured in a string stream. A load that succeeds is
// recorded as a test failure. Only util::Exception is handed to check, so any other exception
// escapes and fails the test through gtest. The captured output is returned either way.
std::string LoadFailure(const std::string &path, const std::function<void(const util::Exception &)> &check) {
  std::ostringstream messages;
  lm::ngram::Config config;
  config.messages = &messages;
  try {
    // unique_ptr frees the model if the load unexpectedly succeeds.
    std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(path.c_str(), config));
    ADD_FAILURE() << path << " loaded";
  } catch (const util::Exception &e) {
    check(e);
  }
  return messages.str();
}

struct ErrorCase {
  const char *name;
  std::string text;
  Kind kind;
  std::string message;  // must appear in what()
  std::string byte;     // " Byte: N" must follow the message
};

// Each case must fail with the right exception type, a message naming the fault, a byte offset,
// the file path, and a bounded length.
TEST(ArpaErrors, MalformedTextIsRefusedWithTheReason) {
  const std::string good = kGood;
  // The bytes with [from, to) flipped: damage inside a compressed stream.
  const auto scrambled = [](std::string bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    return bytes;
  };
  // find lands on the newline that ends the "b" unigram line, and +1 moves to the blank line. A
  // missing <s> or </s> is reported there, once the whole unigram section has been read.
  const std::size_t unigrams_end = good.find("\n\n\\2-grams") + 1;
  // One line or word may hold 1 MiB; a line of exactly that much is read.
  const std::size_t limit = std::size_t(1) << 20;
  // at_limit is exactly the allowed size and must still be read. over_limit is one byte more and
  // must be refused.
  const std::string at_limit(limit, 'x'), over_limit(limit + 1, 'x');
  // Long input is quoted as its first 100 bytes followed by this marker.
  const std::string cut = std::string(100, 'x') + "... [cut]";
  // Byte offsets are worked from the text. "only-blank-lines" is 5 bytes long, so the end of file
  // is reported at 5. "junk-first-line" reports 12, the byte after "hello world\n" (11 + 1).
  // "line-at-limit" reports 1048577, the byte past the 1048576 x's and their newline.
  // "unknown-word" reports the offset of "b </s>" + 5, just past "zebra". "trailing-garbage"
  // reports good.size() + 8, the end of "garbage\n". "too-many-lines-counted" promises four
  // 2-grams, so the \3-grams: header is read as a probability.
  const ErrorCase cases[] = {
      {"empty", "", kEndOfFile, "End of file", "0"},
      {"only-blank-lines", "\n\n  \n", kEndOfFile, "End of file", "5"},
      {"junk-first-line", "hello world\n" + good, kFormat, "first non-empty line was \"hello world\" not \\data\\.", "12"},
      {"binary-magic", "mmap lm http://kheafield.com/code format version 5\n", kFormat,
       "This looks like a binary file but got sent to the ARPA parser", "51"},
      {"order-1", "\\data\\\nngram 1=3\n\n\\1-grams:\n-1\t<unk>\n0\t<s>\n-1\t</s>\n\n\\end\\\n", kFormat,
       "This ngram implementation assumes at least a bigram model.", "18"},
      {"order-7", "\\data\\\nngram 1=1\nngram 2=1\nngram 3=1\nngram 4=1\nngram 5=1\nngram 6=1\nngram 7=1\n\n", kFormat,
       "This model has order 7 but KenLM was compiled to support up to 6.", "78"},
      {"count-not-a-number", Replace(good, "ngram 2=3", "ngram 2=abc"), kFormat, "Bad count abc", "29"},
      {"count-gap", Replace(good, "ngram 2=3", "ngram 4=3"), kFormat,
       "ngram count lengths should be consecutive starting with 1: ngram 4=3", "27"},
      {"count-beyond-file-size", Replace(good, "ngram 2=3", "ngram 2=40"), kFormat,
       "promise more n-grams than the", ""},
      {"count-absurd-compressed", lmtest::Gzip(Replace(good, "ngram 2=3", "ngram 2=99999999999999")), kFormat,
       "is too large", ""},
      {"count-line-junk", Replace(good, "ngram 2=3", "unigrams 2"), kFormat, "Expected a count line", ""},
      {"positive-prob", Replace(good, "-2\ta\t", "0.5\ta\t"), kFormat,
       "Positive log probability 0.5 in the model.", std::to_string(good.find("-2\ta\t") + 3)},
      {"spaces-not-tabs", Replace(good, "-2\ta\t", "-2 a "), kFormat, "Expected tab after probability in the 1-gram",
       std::to_string(good.find("-2\ta\t") + 3)},
      {"unknown-word", Replace(good, "b </s>", "zebra </s>"), kFormat,
       "Word zebra was not seen in the unigrams (which are supposed to list the entire vocabulary) but appears in "
       "the 2-gram",
       std::to_string(good.find("b </s>") + 5)},
      {"bad-prob", Replace(good, "-0.25\ta b", "abc\ta b"), kParseNumber, "Could not parse \"abc\" into a float",
       std::to_string(good.find("-0.25\ta b"))},
      {"nan-backoff", Replace(good, "a\t-0.25", "a\tnan"), kParseNumber, "Could not parse \"nan\" into a float", ""},
      {"inf-backoff", Replace(good, "a\t-0.25", "a\tinf"), kFormat, "Bad backoff inf in the 1-gram", ""},
      {"minus-inf-backoff", Replace(good, "a\t-0.25", "a\t-inf"), kFormat, "Bad backoff -inf", ""},
      {"backoff-junk", Replace(good, "a\t-0.25", "a\t-0.25x"), kParseNumber, "Could not parse \"-0.25x\"", ""},
      {"extra-field", Replace(good, "a\t-0.25", "a\t-0.25\t7"), kFormat, "Expected the end of the line", ""},
      {"top-order-backoff", Replace(good, "<s> a b\n", "<s> a b\t-0.5\n"), kFormat, "Non-zero backoff -0.5", ""},
      {"missing-bos", Replace(good, "0\t<s>", "0\t<S>"), kSpecialWord, "The ARPA file is missing <s>",
       std::to_string(unigrams_end)},
      {"missing-eos", Replace(good, "\t</s>\t0", "\t</S>\t0"), kSpecialWord, "The ARPA file is missing </s>",
       std::to_string(unigrams_end)},
      {"missing-context", Replace(Replace(good, "-0.5\t<s> a\t-0.75\n", ""), "ngram 2=3", "ngram 2=2"), kFormat,
       "The context of every 3-gram should appear as a 2-gram", ""},
      {"too-many-lines-counted", Replace(good, "ngram 2=3", "ngram 2=4"), kParseNumber,
       "Could not parse \"\\3-grams:\" into a float in the 2-gram", ""},
      {"too-few-lines-counted", Replace(good, "ngram 2=3", "ngram 2=2"), kFormat,
       "Was expecting n-gram header \\3-grams: but got -0.75\tb </s> instead", ""},
      {"no-end", Replace(good, "\\end\\\n", ""), kEndOfFile, "End of file", std::to_string(good.size() - 6)},
      {"wrong-end", Replace(good, "\\end\\", "\\4-grams:"), kFormat, "Expected \\end\\", ""},
      {"trailing-garbage", good + "garbage\n", kFormat, "Trailing line garbage", std::to_string(good.size() + 8)},
      {"truncated-line", good.substr(0, good.find("-0.25\ta b") + 7), kEndOfFile, "End of file in the 2-gram", ""},
      {"truncated-after-backoff", good.substr(0, good.find("\n", good.find("a b\t0"))), kEndOfFile,
       "End of file in the 2-gram", ""},
      // Each blank takes a spare bucket; three 2-grams leave one, which the
      // table needs empty, so the filled-in "a b" of "<s> a b" cannot fit.
      {"blanks-overfill-table",
       Replace(good, "-0.25\ta b\t0\n", "-0.25\ta a\t0\n"),
       kFormat, "do not fit the hash table", ""},
      {"line-at-limit", at_limit + "\n" + good, kFormat, "first non-empty line was \"" + cut + "\" not", "1048577"},
      {"line-over-limit", "\\data\\\n" + over_limit + "\n", kFormat,
       "Line longer than 1048576 bytes (1 MiB), the most one line of a model file may hold: \"" + cut + "\" Byte: 7 (in",
       "7"},
      {"line-over-limit-unended", over_limit, kFormat, "Line longer than 1048576 bytes (1 MiB)", "0"},
      {"word-over-limit", Replace(good, "\ta\t", "\t" + over_limit + "\t"), kFormat,
       "Word longer than 1048576 bytes (1 MiB), the most one word or number of a model file may hold: \"" + cut +
           "\" in the 1-gram",
       std::to_string(good.find("\ta\t") + 1)},
      {"number-over-limit", Replace(good, "a\t-0.25", "a\t" + over_limit), kFormat, "Word longer than 1048576 bytes", ""},
      {"long-unknown-word", Replace(good, "b </s>", at_limit + " </s>"), kFormat, "Word " + cut + " was not seen", ""},
      {"long-bad-number", Replace(good, "a\t-0.25", "a\t" + at_limit), kParseNumber,
       "Could not parse \"" + cut + "\" into a float", ""},
      // Quoted input never carries a byte that would end or spoil the text.
      {"binary-first-line", std::string("\x01\0\xff\xc3\xa9\n", 6) + good, kFormat,
       "first non-empty line was \"\\x01\\x00\\xFF\xc3\xa9\" not", "6"},
      {"xz", std::string("\xFD" "7zXZ\0\0\x04", 8), kCompressed, "xz-compressed", ""},
      {"corrupt-gzip", scrambled(lmtest::Gzip(good), 20, 40), kCompressed, "zlib encountered", ""},
      {"truncated-gzip", lmtest::Gzip(good).substr(0, 60), kCompressed, "the gzip data is truncated", ""},
      {"corrupt-bzip2", scrambled(lmtest::Bzip2(good), 30, 60), kCompressed, "bzip2 detected a corrupt file", "0"},
      {"truncated-bzip2", lmtest::Bzip2(good).substr(0, 50), kCompressed, "bzip2", ""},
  };
  // Each case is written to its own file named after the case, so the path check below tells the
  // cases apart.
  for (const ErrorCase &c : cases) {
    const std::string path = lmtest::WriteFile(std::string("err-") + c.name + ".arpa", c.text);
    LoadFailure(path, [&](const util::Exception &e) {
      const std::string what = e.what();
      EXPECT_TRUE(IsKind(e, c.kind)) << c.name << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
      EXPECT_NE(what.find(" Byte: " + c.byte), std::string::npos) << c.name << ": " << what;
      EXPECT_NE(what.find(path), std::string::npos) << c.name << " names the file: " << what;
      // The over-limit cases hold 1 MiB of input, so this bound proves the message quotes only the
      // cut prefix.
      EXPECT_LT(what.size(), 700u + path.size()) << c.name << ": the message quotes too much";
    });
  }
}

TEST(ArpaErrors, LineNumberPointsAtTheFault) {
  // After the replacement, "zebra </s>" sits on the 16th line of kGood: the header, three counts,
  // a blank line, the 1-grams header, five unigrams, a blank line, the 2-grams header, then the
  // bigrams "<s> a", "a b" and "b </s>".
  const std::string path = lmtest::WriteFile("err-line.arpa", Replace(kGood, "b </s>", "zebra </s>"));
  LoadFailure(path, [&](const util::Exception &e) {
    EXPECT_NE(std::string(e.what()).find(path + ", line 16)"), std::string::npos) << e.what();
  });
}

TEST(ArpaErrors, FilesThatCannotBeReadRaiseErrnoException) {
  const std::string missing = lmtest::TempDir() + "/does-not-exist.arpa";
  const std::string output = LoadFailure(missing, [&](const util::Exception &e) {
    EXPECT_NE(dynamic_cast<const util::ErrnoException *>(&e), nullptr) << e.what();
    EXPECT_EQ(std::string(e.what()), "No such file or directory while opening " + missing);
  });
  // The open fails before the loader prints its "Reading" line, so nothing reaches the stream.
  EXPECT_EQ(output, "") << "nothing is printed before the file opens";

  const std::string dir = lmtest::TempDir() + "/a-directory";
  // The result is ignored. If the directory is left from an earlier run, mkdir fails, but the path
  // is still a directory.
  mkdir(dir.c_str(), 0700);
  LoadFailure(dir, [&](const util::Exception &e) {
    EXPECT_NE(dynamic_cast<const util::ErrnoException *>(&e), nullptr) << e.what();
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
  });
}

TEST(ArpaErrors, EndlessDeviceIsRefusedAfterOneLine) {
  LoadFailure("/dev/zero", [](const util::Exception &e) {
    EXPECT_NE(dynamic_cast<const lm::FormatLoadException *>(&e), nullptr) << e.what();
    EXPECT_NE(std::string(e.what()).find("Line longer than 1048576 bytes (1 MiB)"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Byte: 0 (in /dev/zero, line 1)"), std::string::npos) << e.what();
  });
}

TEST(ArpaErrors, EmptyFileDrawsTheRulerWithoutStars) {
  const std::string path = lmtest::WriteFile("empty.arpa", "");
  const std::string output = LoadFailure(path, [](const util::Exception &) {});
  // For an empty file the loader still prints the hint, the path and the 100-column ruler. With no
  // bytes to read, it draws no stars.
  EXPECT_EQ(output, "Loading the LM will be faster if you build a binary file.\nReading " + path +
                        "\n----5---10---15---20---25---30---35---40---45---50---55---60---65---70---75---80---85---90-"
                        "--95--100\n");
}

TEST(ArpaErrors, FailedLoadStillCompletesTheProgressBar) {
  const std::string path = lmtest::WriteFile("err-progress.arpa", Replace(kGood, "0\t<s>", "0\t<S>"));
  const std::string output = LoadFailure(path, [](const util::Exception &) {});
  // The last 101 characters must be 100 stars and a newline: the bar is filled out even though the
  // load threw.
  EXPECT_EQ(output.substr(output.size() - 101), std::string(100, '*') + "\n");
}


// Random damage to a valid file: each load either succeeds or throws one of
// the library's exceptions (the sanitizer builds catch anything worse).
TEST(ArpaErrors, RandomlyDamagedFilesLoadOrFailCleanly) {
  const std::string good = lmtest::ReadFile(lmtest::DataPath("sri-pruned4.arpa"));
  // A fixed seed makes the 400 damaged files the same on every run.
  std::mt19937 rng(12345);
  // sizeof - 1 below leaves out the terminating NUL, so only these ARPA-syntax characters are
  // drawn.
  const char alphabet[] = "\t\n\r -.0123456789abc<>s/\\=e";
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = good;
    // Each round makes one to three edits: overwrite a byte, erase 1 to 4 bytes, or insert a byte.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % (sizeof(alphabet) - 1)];
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.erase(at, 1 + rng() % 4); break;
        default: text.insert(at, 1, c);
      }
    }
    // Every fourth round goes through the gzip path, so damaged text is also read through
    // decompression.
    if (round % 4 == 3) text = lmtest::Gzip(text);
    const std::string path = lmtest::WriteFile("damaged.arpa", text);
    lm::ngram::Config config;
    config.messages = nullptr;
    try {
      std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(path.c_str(), config));
      lm::ngram::State state, out;
      model->NullContextWrite(&state);
      // Scoring a short run of word indices from the null context touches the loaded tables after
      // a load that did not throw.
      for (lm::WordIndex w = 0; w < 12; ++w) {
        model->BaseScore(&state, w, &out);
        state = out;
      }
      ++loaded;
    } catch (const util::Exception &) {
      ++refused;
    }
  }
  // Both counts must be positive, so the damage is neither always harmless nor always fatal.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}

}  // namespace
