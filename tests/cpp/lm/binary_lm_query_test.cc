// The lm_query tool on binary model files: its output must be exactly the
// reference answers (indices in the file's own numbering, -0 kept as -0,
// matched and state lengths), its vocabulary the reference's enumeration, and
// every binary file the reference refuses must be refused. Runs on the
// project's copies in tests/data/lm/binary and, when present, on every binary
// of the shared fixtures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lm_test_files.h"

namespace {

#ifdef VANTREL_LM_QUERY
const char *kTool = VANTREL_LM_QUERY;
#else
const char *kTool = nullptr;
#endif

std::vector<std::vector<std::string>> Rows(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(lmtest::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Every line except "# models", which lists all files that share an answer.
std::vector<std::string> LinesAfterModels(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("# models", 0) != 0) lines.push_back(line);
  return lines;
}

std::string Quote(const std::string &s) { return "'" + s + "'"; }

int RunTool(const std::string &model, const std::string &queries, bool with_vocab, std::string &out) {
  const std::string dir = lmtest::TempDir();
  const std::string command = Quote(kTool) + (with_vocab ? " --vocab " + Quote(dir + "/binary-vocab.tsv") : " --no-vocab") +
                              " " + Quote(model) + " " + Quote(queries) + " > " + Quote(dir + "/binary.out") + " 2> " +
                              Quote(dir + "/binary.err");
  const int status = std::system(command.c_str());
  out = lmtest::ReadFile(dir + "/binary.out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExpectSameAnswers(const std::string &model, const std::string &queries, const std::string &expected,
                       const std::string &vocab) {
  SCOPED_TRACE(model);
  const bool with_vocab = model.find("novocab") == std::string::npos;
  std::string out;
  ASSERT_EQ(0, RunTool(model, queries, with_vocab, out)) << lmtest::ReadFile(lmtest::TempDir() + "/binary.err");
  const auto got = LinesAfterModels(out);
  const auto want = LinesAfterModels(lmtest::ReadFile(expected));
  ASSERT_EQ(want.size(), got.size());
  int shown = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && ++shown <= 3) {
      ADD_FAILURE() << "line " << i + 2 << ":\n got " << got[i] << "\nwant " << want[i];
    }
  }
  if (with_vocab && !vocab.empty()) EXPECT_EQ(Rows(vocab), Rows(lmtest::TempDir() + "/binary-vocab.tsv"));
}

class BinaryLmQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kTool) GTEST_SKIP() << "lm_query is not built (VANTREL_BUILD_BENCH is off)";
  }
};

TEST_F(BinaryLmQuery, OwnCopiesPrintTheReferenceAnswers) {
  const std::string dir = lmtest::DataPath("binary/");
  for (const auto &row : Rows(dir + "index.tsv"))
    ExpectSameAnswers(dir + row[0], dir + row[1], dir + row[2], row[3] == "-" ? "" : dir + row[3]);
}

TEST_F(BinaryLmQuery, EverySharedBinaryPrintsTheReferenceAnswers) {
  const std::string dir = lmtest::SharedFixtures();
  if (dir.empty()) GTEST_SKIP() << "shared lm-fixtures not found at " << VANTREL_SHARED_FIXTURES;
  int compared = 0;
  for (const auto &row : Rows(dir + "/fixtures.tsv")) {
    if (row[1].rfind("binary", 0) != 0) continue;
    ExpectSameAnswers(dir + "/" + row[0], dir + "/" + row[2], dir + "/" + row[3], dir + "/" + row[4]);
    ++compared;
  }
  EXPECT_GE(compared, 25);
}

TEST_F(BinaryLmQuery, EveryBinaryTheReferenceRefusesIsRefused) {
  const std::string dir = lmtest::SharedFixtures();
  if (dir.empty()) GTEST_SKIP() << "shared lm-fixtures not found at " << VANTREL_SHARED_FIXTURES;
  std::vector<std::string> refused;
  for (const auto &row : Rows(dir + "/micro/errors.tsv"))
    if (row[0].find(".bin") != std::string::npos) refused.push_back("micro/" + row[0]);
  refused.push_back("models/en3-tiny.novocab.probing.bin");  // strings asked for, none stored
  refused.push_back("models/en3-tiny.novocab.trie.bin");
  ASSERT_EQ(12u, refused.size());
  for (const std::string &file : refused) {
    std::string out;
    EXPECT_EQ(1, RunTool(dir + "/" + file, dir + "/queries/micro-queries.txt", true, out)) << file;
    EXPECT_EQ("", out) << file;
    EXPECT_NE(lmtest::ReadFile(lmtest::TempDir() + "/binary.err").find(file), std::string::npos)
        << file << ": the message should name the file";
  }
}

}  // namespace
