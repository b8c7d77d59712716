// Runs the lm_query tool on every ARPA model of the reference fixtures
// (plain and compressed) and compares its output with the reference answers,
// and checks that every ARPA file the reference refuses is refused. Fails
// when the fixtures are absent, skips when the tool is not built. The first
// header line (which lists the model files sharing an answer) is not
// compared; a -0 printed by the reference may be +0 here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lm_test_files.h"

namespace {

// Runs the tool; returns its exit status and fills stdout.
int RunQuery(const std::string &model, const std::string &queries, const std::string &vocab_out, std::string &out) {
  return lmtest::RunLmQuery({"--vocab", vocab_out, model, queries}, lmtest::TempDir() + "/query.out", out);
}

// Drops the "# models" line and turns every "-0" field or list item into "0".
std::vector<std::string> Normalise(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# models", 0) == 0) continue;
    std::string norm;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = line.find_first_of("\t ", start);
      const std::string item = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      norm += item == "-0" ? "0" : item;
      if (end == std::string::npos) break;
      norm += line[end];
      start = end + 1;
    }
    lines.push_back(norm);
  }
  return lines;
}

class LmQueryFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = lmtest::LmFixtures();
    if (!lmtest::LmFixturesPresent()) FAIL() << "lm fixtures missing at " << dir_;
    if (!lmtest::LmQueryTool()) GTEST_SKIP() << "lm_query is not built (VANTREL_BUILD_BENCH is off)";
  }
  std::string dir_;
};

TEST_F(LmQueryFixtures, EveryLoadableArpaModelMatchesTheReferenceAnswers) {
  int compared = 0;
  for (const auto &row : lmtest::ReadTsv(dir_ + "/fixtures.tsv")) {
    ASSERT_EQ(row.size(), 6u);
    const std::string &kind = row[1];
    if (kind.rfind("arpa", 0) != 0 || row[5] != "loads" || kind == "arpa.xz") continue;
    const std::string model = dir_ + "/" + row[0];
    const std::string vocab_out = lmtest::TempDir() + "/vocab.tsv";
    std::string out;
    ASSERT_EQ(RunQuery(model, dir_ + "/" + row[2], vocab_out, out), 0) << row[0];
    const std::vector<std::string> got = Normalise(out);
    const std::vector<std::string> want = Normalise(lmtest::ReadFile(dir_ + "/" + row[3]));
    ASSERT_EQ(got.size(), want.size()) << row[0];
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << row[0] << " line " << i + 2;
    EXPECT_EQ(lmtest::ReadTsv(vocab_out), lmtest::ReadTsv(dir_ + "/" + row[4])) << row[0] << " vocabulary";
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no ARPA fixture listed";
}

// The reference reads xz; this build refuses it with a clear message.
TEST_F(LmQueryFixtures, XzCompressedArpaIsRefused) {
  std::string out;
  EXPECT_EQ(RunQuery(dir_ + "/models/en3-tiny.arpa.xz", dir_ + "/queries/micro-queries.txt",
                     lmtest::TempDir() + "/vocab.tsv", out),
            1);
  EXPECT_NE(lmtest::ReadFile(lmtest::TempDir() + "/query.out.err").find("xz-compressed"), std::string::npos);
}

TEST_F(LmQueryFixtures, EveryArpaFileTheReferenceRefusesIsRefused) {
  std::vector<std::string> refused = {"models/en3-tiny-missing-context.arpa"};
  for (const auto &row : lmtest::ReadTsv(dir_ + "/micro/errors.tsv")) {
    const std::string &name = row[0];
    if (name.find(".bin") == std::string::npos) refused.push_back("micro/" + name);
  }
  ASSERT_GE(refused.size(), 21u);
  for (const std::string &file : refused) {
    std::string out;
    EXPECT_EQ(RunQuery(dir_ + "/" + file, dir_ + "/queries/micro-queries.txt", lmtest::TempDir() + "/vocab.tsv", out),
              1)
        << file;
    EXPECT_EQ(out, "") << file;
    EXPECT_NE(lmtest::ReadFile(lmtest::TempDir() + "/query.out.err").find(" Byte: "), std::string::npos) << file;
  }
}

}  // namespace
