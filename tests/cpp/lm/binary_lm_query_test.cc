// The lm_query tool on binary model files: its output must be exactly the
// reference answers (indices in the file's own numbering, -0 kept as -0,
// matched and state lengths), its vocabulary the reference's enumeration, and
// every binary file the reference refuses must be refused. Runs on the
// project's copies in tests/data/lm/binary and on every binary of the
// reference fixtures in tests/data/lm-fixtures, the rest-cost ones included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lm_test_files.h"

namespace {

// Every line except "# models", which lists all files that share an answer.
std::vector<std::string> LinesAfterModels(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("# models", 0) != 0) lines.push_back(line);
  return lines;
}

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

std::string ErrorText() { return lmtest::ReadFile(lmtest::TempDir() + "/binary.out.err"); }

int RunTool(const std::string &model, const std::string &queries, bool with_vocab, std::string &out) {
  std::vector<std::string> args = {"--no-vocab"};
  if (with_vocab) args = {"--vocab", lmtest::TempDir() + "/binary-vocab.tsv"};
  args.push_back(model);
  args.push_back(queries);
  return lmtest::RunLmQuery(args, lmtest::TempDir() + "/binary.out", out);
}

void ExpectSameAnswers(const std::string &model, const std::string &queries, const std::string &expected,
                       const std::string &vocab) {
  SCOPED_TRACE(model);
  const bool with_vocab = model.find("novocab") == std::string::npos;
  std::string out;
  ASSERT_EQ(0, RunTool(model, queries, with_vocab, out)) << ErrorText();
  const auto got = LinesAfterModels(out);
  const auto want = LinesAfterModels(lmtest::ReadFile(expected));
  ASSERT_EQ(want.size(), got.size());
  int shown = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && ++shown <= 3) {
      ADD_FAILURE() << "line " << i + 2 << ":\n got " << got[i] << "\nwant " << want[i];
    }
  }
  if (with_vocab && !vocab.empty()) {
    EXPECT_EQ(lmtest::ReadTsv(vocab), lmtest::ReadTsv(lmtest::TempDir() + "/binary-vocab.tsv"));
  }
}

class BinaryLmQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lmtest::LmQueryTool()) GTEST_SKIP() << "lm_query is not built (VANTREL_BUILD_BENCH is off)";
  }
};

TEST_F(BinaryLmQuery, OwnCopiesPrintTheReferenceAnswers) {
  const std::string dir = lmtest::DataPath("binary/");
  for (const auto &row : lmtest::ReadTsv(dir + "index.tsv"))
    ExpectSameAnswers(dir + row[0], dir + row[1], dir + row[2], row[3] == "-" ? "" : dir + row[3]);
}

TEST_F(BinaryLmQuery, EverySharedBinaryPrintsTheReferenceAnswers) {
  const std::string dir = lmtest::LmFixtures();
  ASSERT_TRUE(lmtest::LmFixturesPresent()) << "lm fixtures missing at " << dir;
  int compared = 0;
  for (const auto &row : lmtest::ReadTsv(dir + "/fixtures.tsv")) {
    if (row[1].rfind("binary", 0) != 0) continue;
    ExpectSameAnswers(dir + "/" + row[0], dir + "/" + row[2], dir + "/" + row[3], dir + "/" + row[4]);
    ++compared;
  }
  EXPECT_GE(compared, 25);
}

// Type-1 files (rest costs) give the type-0 answers; the one built without
// strings loads only when no vocabulary is asked for.
TEST_F(BinaryLmQuery, EveryRestCostBinaryPrintsTheReferenceAnswers) {
  const std::string dir = lmtest::LmFixtures() + "/rest/";
  ASSERT_TRUE(Exists(dir + "fixtures.tsv")) << "rest-cost fixtures missing at " << dir;
  const auto rows = lmtest::ReadTsv(dir + "fixtures.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto &row : rows) {
    ASSERT_EQ("loads", row[5]) << row[0];
    ExpectSameAnswers(dir + row[0], dir + row[2], dir + row[3], dir + row[4]);
  }
  const std::string novocab = dir + "models/en3-tiny.novocab.rest-lmplz.bin";
  std::string out;
  EXPECT_EQ(1, RunTool(novocab, dir + "queries/micro-queries.txt", true, out));
  EXPECT_EQ("", out);
  EXPECT_NE(ErrorText().find("does not have them"), std::string::npos) << ErrorText();
}

TEST_F(BinaryLmQuery, EveryBinaryTheReferenceRefusesIsRefused) {
  const std::string dir = lmtest::LmFixtures();
  ASSERT_TRUE(lmtest::LmFixturesPresent()) << "lm fixtures missing at " << dir;
  std::vector<std::string> refused;
  for (const auto &row : lmtest::ReadTsv(dir + "/micro/errors.tsv"))
    if (row[0].find(".bin") != std::string::npos) refused.push_back("micro/" + row[0]);
  refused.push_back("models/en3-tiny.novocab.probing.bin");  // strings asked for, none stored
  refused.push_back("models/en3-tiny.novocab.trie.bin");
  ASSERT_EQ(12u, refused.size());
  for (const std::string &file : refused) {
    std::string out;
    EXPECT_EQ(1, RunTool(dir + "/" + file, dir + "/queries/micro-queries.txt", true, out)) << file;
    EXPECT_EQ("", out) << file;
    EXPECT_NE(ErrorText().find(file), std::string::npos) << file << ": the message should name the file";
  }
}

}  // namespace
