// Text helpers and candidate pruning.
#include "decoder_utils.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Only continuation bytes (10xxxxxx) go uncounted, so lead bytes are not checked for validity: a
// lone continuation byte counts 0, while 0xFF and 0xFE count one each.
TEST(Utf8Length, CountsEveryByteButContinuationBytes) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                  // é
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},  // two Chinese characters
      {"\xF0\x9F\x98\x80", 1},          // a four-byte emoji
      {"\x80", 0},                      // lone continuation byte
      {"\xFF\xFE", 2},                  // invalid lead bytes still count
  };
  for (const auto &c : cases) EXPECT_EQ(get_utf8_str_len(c.first), c.second) << c.first;
}

// Unlike split_str, an empty input gives one empty piece rather than an empty list.
TEST(SplitUtf8, OnePiecePerCharacter) {
  const std::pair<std::string, Strings> cases[] = {
      {"", {""}},
      {"a\xC3\xA9", {"a", "\xC3\xA9"}},
      {"\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD", "\xE6\x96\x87"}},
      {"\x80\x80" "a", {"\x80\x80", "a"}},  // leading continuation bytes stay with the first piece
      {"a b", {"a", " ", "b"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split_utf8_str(c.first), c.second) << c.first;
}

// Leading, trailing and doubled delimiters give empty pieces, which are dropped, and a
// two-character delimiter such as "--" is matched only as a whole.
TEST(SplitStr, DropsEmptyPieces) {
  const std::pair<std::pair<std::string, std::string>, Strings> cases[] = {
      {{" a  b ", " "}, {"a", "b"}},
      {{"", " "}, {}},
      {{"   ", " "}, {}},
      {{"hello world", " "}, {"hello", "world"}},
      {{"a--b----c--", "--"}, {"a", "b", "c"}},
      {{"abc", "x"}, {"abc"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(split_str(c.first.first, c.first.second), c.second) << c.first.first;
  }
}

TEST(SplitStr, EmptyDelimiterIsRefused) {
  EXPECT_THROW(split_str("abc", ""), std::invalid_argument);
}

// Both comparators are strict, so equal keys compare false, as std::sort's strict weak ordering
// requires.
TEST(PairComparators, StrictGreaterOnOneElement) {
  EXPECT_TRUE((pair_comp_second_rev<int, double>({0, 0.6}, {1, 0.3})));
  EXPECT_FALSE((pair_comp_second_rev<int, double>({0, 0.3}, {1, 0.3})));
  EXPECT_TRUE((pair_comp_first_rev<double, std::string>({2.0, "a"}, {1.0, "b"})));
  EXPECT_FALSE((pair_comp_first_rev<double, std::string>({1.0, "a"}, {1.0, "b"})));
}

using Pruned = std::vector<std::pair<size_t, float>>;

// Indices must match exactly, while log probabilities are compared within a few float ULPs because
// they are rounded from doubles.
void expect_pruned(const Pruned &got, const Pruned &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << "entry " << i;
    EXPECT_FLOAT_EQ(got[i].second, want[i].second) << "entry " << i;
  }
}

// Adding the smallest normal float before the log keeps p = 0 finite: ln(0.0) is about -87.33655,
// the value the zero-probability test expects.
float ln(double p) { return static_cast<float>(std::log(p + 1.1754943508222875e-38)); }

// Entries are taken best first (0.6, then 0.3), and the running mass is checked after each one:
// 0.6 < 0.8 keeps going, 0.6 + 0.3 = 0.9 >= 0.8 stops. The count limit then caps the list.
TEST(PrunedLogProbs, CutsAtMassAndCount) {
  const std::vector<double> probs = {0.1, 0.6, 0.3};
  // The running mass reaches 0.9 >= 0.8 at the second pair.
  expect_pruned(get_pruned_log_probs(probs, 0.8, 10), {{1, ln(0.6)}, {2, ln(0.3)}});
  expect_pruned(get_pruned_log_probs(probs, 0.8, 1), {{1, ln(0.6)}});
  // A non-empty list always keeps its best entry.
  expect_pruned(get_pruned_log_probs(probs, 0.8, 0), {{1, ln(0.6)}});
  // Nothing to cut: index order, unsorted.
  expect_pruned(get_pruned_log_probs(probs, 1.0, 3),
                {{0, ln(0.1)}, {1, ln(0.6)}, {2, ln(0.3)}});
  // No mass cutoff but a count limit: the best n, sorted.
  expect_pruned(get_pruned_log_probs(probs, 1.0, 2), {{1, ln(0.6)}, {2, ln(0.3)}});
  // An empty input gives an empty result whatever the cutoff.
  EXPECT_TRUE(get_pruned_log_probs({}, 0.5, 10).empty());
}

TEST(PrunedLogProbs, ZeroProbabilityStaysFinite) {
  const Pruned got = get_pruned_log_probs({0.0}, 1.0, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FLOAT_EQ(got[0].second, -87.33655f);
}

}  // namespace
