// Binary model files through LoadVirtual: every listed score bit for bit
// against the reference answers (own copies in tests/data/lm/binary, and every
// model of tests/data/lm-fixtures, rest-cost files included), vocabulary order,
// files without strings, and refusal of broken files: the reference's error
// files, truncations at every length, single-byte corruptions and hand-made
// header and table damage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lm/binary_loader.h"
#include "lm/config.h"
#include "lm/enumerate_vocab.h"
#include "lm/exceptions.h"
#include "lm/model_factory.h"
#include "lm/model_interface.h"
#include "lm/state.h"
#include "lm_test_files.h"

namespace {

// Both roots come from compile definitions. The fixture root is used only by the shared-fixture
// tests.
const std::string kOwnData = std::string(VANTREL_TEST_DATA) + "/lm/binary/";
const std::string kFixtures = std::string(VANTREL_LM_FIXTURES) + "/";

// stat also succeeds for directories, so this checks only that the path exists.
bool Exists(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Keeps empty fields. "a\t\tb" splits into three fields, and an empty text gives one empty field.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    auto at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// An empty text gives no words instead of Split's single empty field, so an empty query has zero
// words.
std::vector<std::string> Words(const std::string &text) {
  return text.empty() ? std::vector<std::string>() : Split(text, ' ');
}

using lmtest::ReadTsv;

// Reads the whole file as raw bytes. A missing file gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// mkstemp creates a file with a unique name. Its descriptor is closed at once and only the name is
// kept, and the destructor removes the file.
class TempFile {
 public:
  TempFile() {
    std::string pattern = ::testing::TempDir() + "lm_binary_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    path_ = name.data();
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // Truncates and rewrites the same path on every call and returns it, so one TempFile can serve a
  // whole loop of loads.
  const std::string &Write(const std::vector<uint8_t> &bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_;
  }

 private:
  std::string path_;
};

using Collector = lmtest::VocabCollector;

// Scores are compared as raw bits, so -0 and 0 count as different values.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// strtof turns "-0" into a negative zero, which keeps the sign for FloatBits.
float ParseFloat(const std::string &text) { return std::strtof(text.c_str(), nullptr); }

// A null message stream keeps loading silent. The collector may be null for files that have no
// strings.
std::unique_ptr<lm::base::Model> Load(const std::string &path, lm::EnumerateVocab *collector) {
  lm::ngram::Config config;
  config.enumerate_vocab = collector;
  config.messages = nullptr;
  return std::unique_ptr<lm::base::Model>(lm::ngram::LoadVirtual(path.c_str(), config));
}

// Compares one model against an expected file: header facts and every row,
// scores as exact float bits. Returns the number of mismatching rows.
int CompareWithExpected(const lm::base::Model &model, const std::string &expected_path, std::size_t vocab_added) {
  std::ifstream in(expected_path);
  EXPECT_TRUE(in.good()) << expected_path;
  std::map<std::string, std::string> facts;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // The "#qid" column header is skipped. Only "# key<TAB>value" lines become facts; other "# "
    // lines are ignored.
    if (line.rfind("#qid", 0) == 0) continue;
    if (line.rfind("# ", 0) == 0) {
      auto fields = Split(line.substr(2), '\t');
      if (fields.size() == 2) facts[fields[0]] = fields[1];
      continue;
    }
    if (!line.empty()) rows.push_back(Split(line, '\t'));
  }
  const lm::base::Vocabulary &vocab = model.BaseVocabulary();
  // Facts are compared as strings. A missing fact reads as "" and so fails.
  EXPECT_EQ(std::to_string(model.Order()), facts["order"]);
  EXPECT_EQ(std::to_string(model.StateSize()), facts["state_size"]);
  EXPECT_EQ(std::to_string(vocab_added), facts["vocab_added"]);
  EXPECT_EQ(std::to_string(vocab.BeginSentence()), facts["index_of_<s>"]);
  EXPECT_EQ(std::to_string(vocab.EndSentence()), facts["index_of_</s>"]);
  const auto *bos = static_cast<const lm::ngram::State *>(model.BeginSentenceMemory());
  EXPECT_EQ(1, bos->length);
  // The expected text is parsed with strtof before the bits are compared, so the file's decimal
  // form only needs to round to the same float.
  EXPECT_EQ(FloatBits(ParseFloat(facts["begin_sentence_state_backoffs"])), FloatBits(bos->backoff[0]));

  int mismatches = 0;
  for (const auto &row : rows) {
    // Columns: 0 query id, 1 words, 2 indices, 3 scores, 4 total, 5 n-gram lengths, 6 state
    // lengths, 7 scores alone, 8 scores from <s>, 9 total from <s>.
    if (row.size() != 10) {
      ADD_FAILURE() << "malformed row in " << expected_path;
      // Stops at the first malformed row, since its columns cannot be trusted.
      return ++mismatches;
    }
    const std::vector<std::string> words = Words(row[1]);
    std::ostringstream indices, scores, lengths, states, alone, bos_scores;
    // The totals are summed in word order as floats, the same order the sums in the expected file
    // were built.
    float total = 0.0f, bos_total = 0.0f;
    lm::ngram::State state, bos_state, scratch;
    std::memcpy(&state, model.NullContextMemory(), sizeof(state));
    std::memcpy(&bos_state, model.BeginSentenceMemory(), sizeof(bos_state));
    bool bits_equal = true;
    // Records a score mismatch without failing at once, so each row gives at most one report
    // covering all its columns.
    auto check = [&](const std::string &expected, float got) {
      if (FloatBits(ParseFloat(expected)) != FloatBits(got)) bits_equal = false;
    };
    const auto expected_scores = Words(row[3]);
    const auto expected_alone = Words(row[7]);
    const auto expected_bos = Words(row[8]);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const char *sep = i ? " " : "";
      const lm::WordIndex index = vocab.Index(words[i]);
      indices << sep << index;
      lm::ngram::State out;
      const lm::base::FullScoreReturn full = model.BaseFullScore(&state, index, &out);
      lengths << sep << static_cast<int>(full.ngram_length);
      states << sep << static_cast<int>(out.length);
      if (i < expected_scores.size()) check(expected_scores[i], full.prob);
      total += full.prob;
      state = out;
      // Scores each word alone from the null context. The output state goes to scratch and is
      // discarded.
      const float single = model.BaseScore(model.NullContextMemory(), index, &scratch);
      if (i < expected_alone.size()) check(expected_alone[i], single);
      // bos_state serves as both input and output, chaining the scores from the begin-sentence
      // state and testing the shared-buffer case as well.
      const float from_bos = model.BaseScore(&bos_state, index, &bos_state);
      if (i < expected_bos.size()) check(expected_bos[i], from_bos);
      bos_total += from_bos;
    }
    check(row[4], total);
    check(row[9], bos_total);
    // Indices and lengths are checked as space-joined strings, the same form the expected file
    // uses.
    if (indices.str() != row[2] || lengths.str() != row[5] || states.str() != row[6] || !bits_equal) {
      // Every mismatching row is counted, but only the first three are reported, to keep the
      // output short.
      if (++mismatches <= 3)
        ADD_FAILURE() << expected_path << " query " << row[0] << " '" << row[1] << "': indices " << indices.str()
                      << " (want " << row[2] << "), ngram lengths " << lengths.str() << " (want " << row[5]
                      << "), state lengths " << states.str() << " (want " << row[6]
                      << "), scores bit-equal: " << bits_equal;
    }
  }
  EXPECT_FALSE(rows.empty()) << expected_path;
  return mismatches;
}

// Rows follow enumeration order. Column 1 is the index and column 2 the word; column 0 is not
// checked.
void CheckVocabulary(const Collector &collector, const std::string &vocab_path) {
  const auto rows = ReadTsv(vocab_path);
  ASSERT_EQ(rows.size(), collector.words.size()) << vocab_path;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u);
    EXPECT_EQ(rows[i][1], std::to_string(collector.indices[i])) << vocab_path << " position " << i;
    EXPECT_EQ(rows[i][2], collector.words[i]) << vocab_path << " position " << i;
  }
}

// Loads `model` (with a collector unless it has no strings) and checks it.
void CheckModel(const std::string &model_path, const std::string &expected, const std::string &vocab_path) {
  SCOPED_TRACE(model_path);
  // Files whose names contain "novocab" have no strings and refuse a collector, so they are loaded
  // without one, and vocab_added becomes 0.
  const bool without_strings = model_path.find("novocab") != std::string::npos;
  Collector collector;
  std::unique_ptr<lm::base::Model> model;
  ASSERT_NO_THROW(model = Load(model_path, without_strings ? nullptr : &collector));
  EXPECT_EQ(0, CompareWithExpected(*model, expected, collector.words.size()));
  // "-" in an index file means there is no vocabulary file to check.
  if (!vocab_path.empty() && vocab_path != "-" && !without_strings) CheckVocabulary(collector, vocab_path);
  if (!without_strings) {
    // Each enumerated word must look up to its enumerated index, except the first, which must look
    // up to 0.
    for (std::size_t i = 0; i < collector.words.size(); ++i)
      ASSERT_EQ(model->BaseVocabulary().Index(collector.words[i]), i == 0 ? 0u : collector.indices[i])
          << "word '" << collector.words[i] << "'";
  }
}

TEST(BinaryModels, OwnCopiesScoreLikeTheReference) {
  const auto rows = ReadTsv(kOwnData + "index.tsv");
  // index.tsv columns: 0 model, 2 expected answers, 3 vocabulary file or "-".
  ASSERT_GE(rows.size(), 7u);
  for (const auto &row : rows)
    CheckModel(kOwnData + row[0], kOwnData + row[2], row[3] == "-" ? "" : kOwnData + row[3]);
}

TEST(BinaryModels, SharedFixturesScoreLikeTheReference) {
  ASSERT_TRUE(Exists(kFixtures + "fixtures.tsv")) << "lm fixtures missing at " << kFixtures;
  int checked = 0;
  for (const auto &row : ReadTsv(kFixtures + "fixtures.tsv")) {
    // Only rows whose kind begins with "binary" are checked. Every such row must be marked "loads"
    // in column 5.
    if (row.size() < 6 || row[1].rfind("binary", 0) != 0) continue;
    ASSERT_EQ("loads", row[5]) << row[0];
    CheckModel(kFixtures + row[0], kFixtures + row[3], kFixtures + row[4]);
    ++checked;
  }
  // A floor on the count, so a shortened fixtures.tsv cannot pass quietly.
  EXPECT_GE(checked, 25);
}

// The type-1 files of the reference fixtures (rest values after every
// unigram and middle entry) answer exactly like type 0.
TEST(BinaryModels, SharedRestCostFixturesScoreLikeTheReference) {
  // The rest-cost fixtures have their own table with the same columns.
  const std::string dir = kFixtures + "rest/";
  ASSERT_TRUE(Exists(dir + "fixtures.tsv")) << "rest-cost fixtures missing at " << dir;
  const auto rows = ReadTsv(dir + "fixtures.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto &row : rows) {
    ASSERT_EQ("loads", row[5]) << row[0];
    CheckModel(dir + row[0], dir + row[3], dir + row[4]);
  }
}

// A type-1 file built without strings: the header flag cleared and the
// strings cut off, as the reference builder writes it.
std::vector<uint8_t> RestFileWithoutStrings() {
  auto bytes = ReadBytes(kOwnData + "micro.rest-lmplz.bin");
  // Byte 100 is the vocabulary flag (see the "vocabulary flag" case below).
  bytes[100] = 0;
  // 1976 is also the minimum size the reader reports for this file's type-1 layout (the offset-96
  // case), so the cut leaves the tables whole.
  bytes.resize(1976);
  return bytes;
}

TEST(BinaryModels, FileWithoutStringsRefusesACollectorOnly) {
  TempFile rest;
  // Runs on a probing file without strings and on the rest-cost file made above.
  for (const std::string &path : {kOwnData + "micro.novocab.probing.bin", rest.Write(RestFileWithoutStrings())}) {
    SCOPED_TRACE(path);
    Collector collector;
    try {
      Load(path, &collector);
      ADD_FAILURE() << "loaded a file without strings although the caller asked for them";
    } catch (const lm::FormatLoadException &e) {
      EXPECT_NE(std::string(e.what()).find("does not have them"), std::string::npos) << e.what();
    }
    // Nothing may be enumerated before the refusal.
    EXPECT_TRUE(collector.words.empty());
    std::unique_ptr<lm::base::Model> model;
    ASSERT_NO_THROW(model = Load(path, nullptr));
    // Both files are compared with the probing answers, so the rest-cost file without strings must
    // score exactly like a type-0 file.
    EXPECT_EQ(0, CompareWithExpected(*model, kOwnData + "micro.novocab.probing.bin.expected.tsv", 0));
  }
}

TEST(BinaryModels, MagicDecidesWhatIsBinary) {
  EXPECT_TRUE(lm::ngram::IsBinaryFile((kOwnData + "micro.probing.bin").c_str()));
  EXPECT_TRUE(lm::ngram::IsBinaryFile((kOwnData + "micro.trie.bin").c_str()));
  EXPECT_FALSE(lm::ngram::IsBinaryFile((kOwnData + "micro-queries.txt").c_str()));
  // A directory is not reported as binary, so it goes on to the text reader.
  EXPECT_FALSE(lm::ngram::IsBinaryFile(kOwnData.c_str()));  // a directory goes to the text reader
  // A missing path throws instead of returning false.
  EXPECT_THROW(lm::ngram::IsBinaryFile((kOwnData + "no-such-file.bin").c_str()), util::ErrnoException);
  // A file holding only the magic line is too short to be binary.
  auto bytes = ReadBytes(kOwnData + "micro.probing.bin");
  // The first 51 bytes of a real binary file are the magic line.
  bytes.resize(51);
  TempFile temp;
  EXPECT_FALSE(lm::ngram::IsBinaryFile(temp.Write(bytes).c_str()));
}

// The file decides the storage; the type argument only matters for ARPA text.
TEST(BinaryModels, ModelTypeArgumentIsIgnored) {
  lm::ngram::Config config;
  for (lm::ngram::ModelType type : {lm::ngram::PROBING, lm::ngram::TRIE, lm::ngram::QUANT_ARRAY_TRIE}) {
    std::unique_ptr<lm::base::Model> probing(
        lm::ngram::LoadVirtual((kOwnData + "micro.probing.bin").c_str(), config, type));
    std::unique_ptr<lm::base::Model> trie(lm::ngram::LoadVirtual((kOwnData + "micro.trie.bin").c_str(), config, type));
    // ARPA order in the probing file, hash order in the trie file.
    EXPECT_EQ(3u, probing->BaseVocabulary().Index("the"));
    // The indices stay the same under all three type arguments, which shows each file's own layout
    // was used.
    EXPECT_EQ(10u, trie->BaseVocabulary().Index("the"));
  }
}

TEST(BinaryModels, ReferenceErrorFilesAreRefused) {
  // errors.tsv columns: 0 file name, 2 exception class. Only the .bin rows are used here.
  ASSERT_TRUE(Exists(kFixtures + "micro/errors.tsv")) << "lm fixtures missing at " << kFixtures;
  int checked = 0;
  for (const auto &row : ReadTsv(kFixtures + "micro/errors.tsv")) {
    if (row[0].find(".bin") == std::string::npos) continue;
    SCOPED_TRACE(row[0]);
    ASSERT_EQ("FormatLoadException", row[2]);
    Collector collector;
    EXPECT_THROW(Load(kFixtures + "micro/" + row[0], &collector), lm::FormatLoadException);
    ++checked;
  }
  // Exactly ten binary error files are expected, so any added or removed row is noticed.
  EXPECT_EQ(10, checked);
}

// Header and section damage with the reason the reader must give.
TEST(BinaryModels, DamagedHeadersAndSectionsNameTheProblem) {
  // Each case overwrites `bytes` at `offset` in a copy of `file`, and the loader's message must
  // contain `message`.
  struct Case {
    const char *file;
    std::size_t offset;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  // Lays out an 8-byte value in the host's byte order.
  const auto u64 = [](uint64_t value) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &value, 8);
    return out;
  };
  // Offsets used, as the messages show: 88 order, 96 model type, 100 vocabulary flag, 104 version,
  // 108 unigrams, 116 bigrams, 124 trigrams, 136 vocabulary section. The order-2 table of
  // micro.rest-lmplz.bin has 40 buckets for 27 bigrams (next test), so 28 bigrams make 42 buckets
  // and shift the strings by 2 × 20 = 40 bytes.
  const std::vector<Case> cases = {
      {"micro.trie.bin", 88, {7}, "order 7"},
      {"micro.trie.bin", 88, {1}, "order 1"},
      // Type 1 needs 4 more bytes per unigram and middle bucket than type 0 has.
      {"micro.probing.bin", 96, {1}, "should be at least 1976"},
      // Read as type 0, a type-1 file's strings are not where the layout ends.
      {"micro.rest-lmplz.bin", 96, {0}, "wrong place"},
      {"micro.rest-lmplz.bin", 104, {1}, "probing version 1"},
      // 28 bigrams instead of 27: 42 buckets of 20 bytes move the strings.
      {"micro.rest-lmplz.bin", 116, u64(28), "wrong place"},
      {"micro.rest-lmplz.bin", 116, u64(uint64_t(1) << 30), "should be at least"},
      // No trigrams: a one-bucket table, and the bucket there is taken.
      {"micro.rest-lmplz.bin", 124, u64(0), "order-3 hash table has no empty bucket"},
      {"micro.rest-lmplz.bin", 108, u64(18), "18 unigrams"},
      {"micro.rest-lmplz.bin", 136 + 8, {1, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0, 0}, "names word 17"},
      {"micro.rest-lmplz.bin", 2046, {'x'}, "wrong number of words"},
      {"micro.trie.bin", 96, {7}, "Confused by model type 7"},
      {"micro.trie.bin", 104, {9}, "trie version 9"},
      {"micro.probing.bin", 104, {1}, "probing version 1"},
      {"micro.probing.bin", 100, {2}, "vocabulary flag"},
      {"micro.probing.bin", 49, {'4'}, "version 4"},
      {"micro.probing.bin", 34, {'i', 'n', 'c', 'o', 'm', 'p', 'l', 'e', 't', 'e', '\n'}, "did not finish"},
      {"micro.probing.bin", 64, {0, 0, 0, 0}, "test values don't match"},
      {"micro.probing.bin", 92, {0, 0, 0x00, 0x3f}, "multiplier"},
      {"micro.probing.bin", 116, u64(uint64_t(1) << 35), "should be at least"},
      {"micro.trie.bin", 124, u64(~uint64_t(0)), "cannot be right"},
      {"micro.trie.bin", 136, u64(3), "word hashes"},
      {"micro.trie.bin", 152, u64(~uint64_t(0)), "out of order"},
      // Unigram 3's bigram range start (record at 280 + 16*3, field at +8).
      {"micro.trie.bin", 280 + 16 * 3 + 8, u64(1000), "unigram 3"},
      // Probing vocabulary entry 0's index (section at 136: 8-byte header, 12-byte entries).
      {"micro.probing.bin", 136 + 8, {1, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}, "names word 200"},
      {"micro.probing.bin", 136, {1}, "vocabulary version 1"},
      {"micro.probing.bin", 1744, {'<', 'x'}, "wrong place"},
      {"en3-tiny.trie-q8b8-a22.bin", 4320, {3}, "Quantization block"},
      {"en3-tiny.trie-q8b8-a22.bin", 4321, {26}, "must be 1 to 25"},
      // Order-2 pointer block: after the 3080-byte quantization block and 524 unigram records.
      {"en3-tiny.trie-q8b8-a22.bin", 15784, {1}, "Pointer block at byte 15784 has version 1"},
      {"en3-tiny.trie-q8b8-a22.bin", 15800, u64(5000), "Pointer block at byte 15784 is corrupt"},
  };
  TempFile temp;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " @" + std::to_string(c.offset) + " -> " + c.message);
    auto bytes = ReadBytes(kOwnData + c.file);
    // Offsets must lie inside the file, since the bytes overwrite it rather than extend it.
    ASSERT_LE(c.offset + c.bytes.size(), bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    // A collector is passed so the loader also reads the strings, which some cases damage.
    Collector collector;
    try {
      Load(temp.Write(bytes), &collector);
      ADD_FAILURE() << "loaded";
    } catch (const lm::FormatLoadException &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Lookups stop only at an empty bucket, so a table without one must be
// refused; the buckets are found with the stride of the file's model type.
TEST(BinaryModels, HashTableWithoutEmptyBucketIsRefused) {
  // Each case gives the table's start, the size of one bucket and the bucket count. The vocabulary
  // bucket is 12 bytes, an 8-byte key and a 4-byte index; type-1 middle buckets are 4 bytes wider
  // than type-0 ones (16 vs 20).
  struct Case {
    const char *file;
    std::size_t table, stride, buckets;
    const char *name;
  };
  const std::vector<Case> cases = {
      {"micro.probing.bin", 136 + 8, 12, 25, "vocabulary"},
      {"micro.probing.bin", 588, 16, 40, "order-2"},
      {"micro.rest-lmplz.bin", 136 + 8, 12, 25, "vocabulary"},
      {"micro.rest-lmplz.bin", 660, 20, 40, "order-2"},
      {"micro.rest-lmplz.bin", 1460, 12, 43, "order-3"},
  };
  TempFile temp;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    auto bytes = ReadBytes(kOwnData + c.file);
    int filled = 0;
    // A bucket whose 8-byte key is 0 is empty. Setting its first byte to 1 marks it taken, so
    // after the loop no bucket in the table is empty.
    for (std::size_t i = 0; i < c.buckets; ++i) {
      uint8_t *key = bytes.data() + c.table + i * c.stride;
      uint64_t value;
      std::memcpy(&value, key, 8);
      if (value == 0) key[0] = 1, ++filled;
    }
    // The table must have had an empty bucket to begin with, or the case tests nothing.
    ASSERT_GT(filled, 0);
    try {
      // No collector is passed, so the strings are not read and the hash-table check is what
      // refuses the file.
      Load(temp.Write(bytes), nullptr);
      ADD_FAILURE() << "loaded";
    } catch (const lm::FormatLoadException &e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.name) + " hash table has no empty bucket"),
                std::string::npos)
          << e.what();
    }
  }
}

// Every truncation of a binary file is refused, whichever section it cuts.
TEST(BinaryModels, EveryTruncationIsRefused) {
  TempFile temp;
  for (const char *name :
       {"micro.probing.bin", "micro.rest-lmplz.bin", "micro.trie.bin", "en3-tiny.trie-q8b8-a22.bin"}) {
    SCOPED_TRACE(name);
    const auto whole = ReadBytes(kOwnData + name);
    ASSERT_GT(whole.size(), 1000u);
    // Files over 5000 bytes are cut every 7 bytes to save time. Smaller ones are cut at every
    // length, starting from 0.
    const std::size_t step = whole.size() > 5000 ? 7 : 1;
    // The full length is never reached, so every cut is a strict prefix.
    for (std::size_t length = 0; length < whole.size(); length += step) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
      Collector collector;
      bool refused = false;
      try {
        Load(temp.Write(cut), &collector);
      } catch (const util::Exception &) {
        refused = true;
      }
      EXPECT_TRUE(refused) << "cut to " << length << " bytes";
    }
  }
}

// Single-byte damage anywhere either is refused or yields a model that
// answers queries without reading outside the file (run under a sanitizer
// to see the difference).
TEST(BinaryModels, CorruptedBytesNeverCrash) {
  TempFile temp;
  const std::vector<std::string> queries = {"<s> the cat sat on the mat </s>", "a dog saw the cats on a log",
                                            "the the and is unknownword </s> <s>"};
  for (const char *name :
       {"micro.probing.bin", "micro.rest-lmplz.bin", "micro.trie.bin", "en3-tiny.trie-q8b8-a22.bin"}) {
    SCOPED_TRACE(name);
    const auto whole = ReadBytes(kOwnData + name);
    // Larger files are damaged every 5 bytes, smaller ones at every byte.
    const std::size_t step = whole.size() > 5000 ? 5 : 1;
    int loaded = 0, refused = 0;
    for (std::size_t at = 0; at < whole.size(); at += step) {
      // 0xFF flips every bit of the byte, and 0x10 flips a single bit.
      for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x10)}) {
        auto bytes = whole;
        bytes[at] ^= mask;
        Collector collector;
        std::unique_ptr<lm::base::Model> model;
        try {
          model = Load(temp.Write(bytes), &collector);
        } catch (const util::Exception &) {
          ++refused;
          continue;
        }
        ++loaded;
        for (const auto &query : queries) {
          lm::ngram::State state, out;
          // Each query starts from the begin-sentence state. The queries include an unknown word
          // and "</s> <s>" in the middle of a sentence.
          std::memcpy(&state, model->BeginSentenceMemory(), sizeof(state));
          for (const auto &word : Words(query)) {
            model->BaseScore(&state, model->BaseVocabulary().Index(word), &out);
            state = out;
          }
        }
        // Indices the vocabulary never hands out must not reach past the arrays either.
        lm::ngram::State scratch;
        // Tries 0, the first index past the enumerated words and 2^30, none of which need to be
        // valid words.
        for (lm::WordIndex w : {lm::WordIndex(0), lm::WordIndex(collector.words.size()), lm::WordIndex(1) << 30})
          model->BaseScore(model->BeginSentenceMemory(), w, &scratch);
      }
    }
    // Both outcomes must occur for each file, so the scoring loop above actually runs on some
    // damaged models.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
  }
}

}  // namespace
