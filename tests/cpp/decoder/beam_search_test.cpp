#include "ctc_beam_search_decoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::vector<int>>;
using Beam = std::vector<std::pair<double, std::vector<int>>>;

// One frame of (label, probability) candidates.
struct Frame {
  std::vector<std::pair<int, double>> candidates;
};

struct Chunk {
  Rows log_probs;
  Labels labels;
  Chunk() = default;
  Chunk(std::initializer_list<Frame> frames) {
    for (const Frame &f : frames) {
      log_probs.emplace_back();
      labels.emplace_back();
      for (auto [label, p] : f.candidates) {
        labels.back().push_back(label);
        log_probs.back().push_back(std::log(p));
      }
    }
  }
};

constexpr double kAll = 1.5;  // a cutoff that no candidate mass reaches

Beam decode(const Chunk &chunk, PathTrie &root, bool first, size_t beam = 10,
            double cutoff = kAll) {
  return ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, first, beam, 0, -1, cutoff);
}

TEST(BeamSearch, EmptyChunkOnFreshRootGivesTheEmptyHypothesis) {
  PathTrie root;
  Beam beam = decode(Chunk{}, root, true);
  ASSERT_EQ(beam.size(), 1u);
  EXPECT_EQ(beam[0].first, 0.0);
  EXPECT_TRUE(beam[0].second.empty());
}

TEST(BeamSearch, FreshRootWithoutStartFlagStaysAtLogZero) {
  PathTrie root;
  Beam beam = decode(Chunk{{{{1, 0.6}, {0, 0.4}}}}, root, false);
  ASSERT_FALSE(beam.empty());
  for (const auto &hyp : beam) EXPECT_EQ(hyp.first, -3.4028234663852886e38);
}

TEST(BeamSearch, TwoFramesMergeRepeatsAndSeparatedRepeats) {
  // Frames "a" .6 / blank .4 twice: "a" gathers a a, a _, _ a = .6*.6 + .6*.4 + .4*.6.
  PathTrie root;
  Chunk chunk{{{{1, 0.6}, {0, 0.4}}}, {{{1, 0.6}, {0, 0.4}}}};
  Beam beam = decode(chunk, root, true);
  ASSERT_EQ(beam.size(), 3u);
  EXPECT_EQ(beam[0].second, (std::vector<int>{1}));
  EXPECT_NEAR(beam[0].first, std::log(0.84), 1e-6);
  EXPECT_TRUE(beam[1].second.empty());
  EXPECT_NEAR(beam[1].first, std::log(0.16), 1e-6);
  // "aa" needs a blank between the two a's, which no path had yet: it exists at log zero.
  EXPECT_EQ(beam[2].second, (std::vector<int>{1, 1}));
  EXPECT_EQ(beam[2].first, static_cast<double>(num_min));
}

TEST(BeamSearch, RepeatAfterBlankStartsANewLabel) {
  PathTrie root;
  Chunk chunk{{{{1, 1.0}}}, {{{0, 1.0}}}, {{{1, 1.0}}}};
  Beam beam = decode(chunk, root, true);
  EXPECT_EQ(beam[0].second, (std::vector<int>{1, 1}));
  EXPECT_EQ(beam[0].first, 0.0);
}

TEST(BeamSearch, PrefixesCreatedInAFrameAreNotExtendedInIt) {
  PathTrie root;
  Beam beam = decode(Chunk{{{{1, 0.5}, {2, 0.5}}}}, root, true);
  for (const auto &hyp : beam) EXPECT_LE(hyp.second.size(), 1u);
  EXPECT_EQ(root.child_count(), 2u);
}

TEST(BeamSearch, EqualScoresPutTheSmallerLastLabelFirst) {
  PathTrie root;
  Beam beam = decode(Chunk{{{{2, 0.5}, {1, 0.5}}}}, root, true);
  ASSERT_EQ(beam.size(), 3u);
  EXPECT_EQ(beam[0].first, beam[1].first);
  EXPECT_EQ(beam[0].second, (std::vector<int>{1}));
  EXPECT_EQ(beam[1].second, (std::vector<int>{2}));
}

TEST(BeamSearch, CandidateCutKeepsMassEqualToTheCutoff) {
  const double lp0 = std::log(0.7), lp1 = std::log(0.2);
  const double exact = std::exp(double(float(lp0))) + std::exp(double(float(lp1)));
  Rows probs{{lp0, lp1}};
  Labels labels{{1, 2}};
  {
    PathTrie root;
    auto beam = ctc_beam_search_decoder(probs, labels, root, true, 10, 0, -1, exact);
    EXPECT_EQ(root.child_count(), 2u);  // equal to the cutoff: used
  }
  {
    PathTrie root;
    auto beam = ctc_beam_search_decoder(probs, labels, root, true, 10, 0, -1,
                                        std::nextafter(exact, 0.0));
    EXPECT_EQ(root.child_count(), 1u);  // the first one above it: not used
  }
  {
    PathTrie root;  // candidate 0 is used whatever its mass
    auto beam = ctc_beam_search_decoder(probs, labels, root, true, 10, 0, -1, 0.1);
    EXPECT_EQ(root.child_count(), 1u);
    EXPECT_EQ(beam[0].second, (std::vector<int>{1}));
  }
}

TEST(BeamSearch, CutoffOfOneOrMoreExtendsEveryCandidate) {
  // 29 equal candidates: their float-rounded probabilities sum past 1.0
  // before the last one, which must still be used.
  Rows probs{std::vector<double>(29, std::log(1.0 / 29))};
  Labels labels{std::vector<int>(29)};
  for (int j = 0; j < 29; ++j) labels[0][j] = j + 1;
  for (double cutoff : {1.0, 2.0}) {
    PathTrie root;
    const Beam beam = ctc_beam_search_decoder(probs, labels, root, true, 40, 0, -1, cutoff);
    EXPECT_EQ(root.child_count(), 29u) << "cutoff " << cutoff;
    const auto last = std::find_if(beam.begin(), beam.end(),
                                   [](const auto &h) { return h.second == std::vector<int>{29}; });
    ASSERT_NE(last, beam.end()) << "cutoff " << cutoff;
    EXPECT_EQ(last->first, double(float(std::log(1.0 / 29)))) << "cutoff " << cutoff;
  }
}

TEST(BeamSearch, OnlyTheFirstConfidentBlankOfARunIsDecoded) {
  const double p = 0.9995;  // at least the default cutoff 0.999
  Chunk run{{{{0, p}}}, {{{0, p}}}, {{{0, p}}}};
  PathTrie root;
  ctc_beam_search_decoder(run.log_probs, run.labels, root, true, 4);
  EXPECT_EQ(root.score, float(std::log(p)));
  // The marker resets with each call: the run's next frame is decoded again.
  ctc_beam_search_decoder(run.log_probs, run.labels, root, false, 4);
  EXPECT_EQ(root.score, float(std::log(p)) + float(std::log(p)));
  // A frame that is not a confident blank ends the run.
  Chunk broken{{{{0, p}}}, {{{0, 0.5}}}, {{{0, p}}}, {{{0, p}}}};
  PathTrie other;
  ctc_beam_search_decoder(broken.log_probs, broken.labels, other, true, 4);
  EXPECT_NEAR(other.score, 2 * std::log(p) + std::log(0.5), 1e-6);
}

// A blank is confident at a probability of at least the cutoff: equal to it
// in double precision, the run's second frame is skipped; one step below it,
// both frames are decoded.
TEST(BeamSearch, ConfidentBlankAtTheCutoffExactly) {
  Chunk run{{{{0, 0.9995}}}, {{{0, 0.9995}}}};
  const double lp = run.log_probs[0][0];
  const double p = std::exp(lp);  // at run time, as the search computes it
  PathTrie at, below;
  ctc_beam_search_decoder(run.log_probs, run.labels, at, true, 4, 0, -1, p);
  EXPECT_EQ(at.score, float(lp));
  ctc_beam_search_decoder(run.log_probs, run.labels, below, true, 4, 0, -1,
                          std::nextafter(p, 1.0));
  EXPECT_EQ(below.score, float(lp) + float(lp));
}

TEST(BeamSearch, PruningKeepsBeamSizePrefixesAndFreesTheRest) {
  PathTrie root;
  // After the frame: root (.1), 1 (.5), 2 (.3), 3 (.1): four live prefixes.
  Chunk chunk{{{{1, 0.5}, {2, 0.3}, {3, 0.1}, {0, 0.1}}}};
  Beam beam = decode(chunk, root, true, 4);
  EXPECT_EQ(beam.size(), 4u);
  EXPECT_EQ(root.child_count(), 3u);
  PathTrie other;
  beam = decode(chunk, other, true, 3);
  ASSERT_EQ(beam.size(), 3u);
  EXPECT_EQ(beam[0].second, (std::vector<int>{1}));
  EXPECT_EQ(beam[1].second, (std::vector<int>{2}));
  // Root and label 3 tie at .1; the root's -1 goes first and 3 is the one cut.
  EXPECT_TRUE(beam[2].second.empty());
  EXPECT_EQ(other.child_count(), 2u);
}

TEST(BeamSearch, StreamingInChunksEqualsOneCall) {
  std::vector<Frame> frames;
  for (int t = 0; t < 40; ++t) {
    const int a = 1 + t % 3, b = 1 + (t * 7) % 4;
    frames.push_back(Frame{{{a, 0.5}, {0, 0.3}, {b == a ? 4 : b, 0.2}}});
  }
  Chunk whole;
  for (const Frame &f : frames) {
    whole.log_probs.emplace_back();
    whole.labels.emplace_back();
    for (auto [label, p] : f.candidates) {
      whole.labels.back().push_back(label);
      whole.log_probs.back().push_back(std::log(p));
    }
  }
  PathTrie at_once;
  Beam expected = decode(whole, at_once, true, 8);

  PathTrie streamed;
  Beam got;
  for (size_t start = 0; start < 40; start += 13) {
    const size_t end = std::min<size_t>(start + 13, 40);
    Rows probs(whole.log_probs.begin() + start, whole.log_probs.begin() + end);
    Labels labels(whole.labels.begin() + start, whole.labels.begin() + end);
    got = ctc_beam_search_decoder(probs, labels, streamed, start == 0, 8, 0, -1, kAll);
  }
  // The beam is visited in another order after a call boundary, so sums may
  // differ in the last bits; the hypotheses must not.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].second, expected[i].second);
    EXPECT_NEAR(got[i].first, expected[i].first, 1e-4);
  }
  // A later start flag keeps the beam.
  Beam again = decode(Chunk{}, streamed, true, 8);
  EXPECT_EQ(again, got);
}

TEST(BeamSearchInput, RefusedBeforeAnythingChanges) {
  PathTrie parent;
  PathTrie *not_a_root = parent.get_path_trie(1);
  struct Case {
    const char *name;
    Rows probs;
    Labels labels;
    size_t beam;
    bool use_child;
  };
  const Case cases[] = {
      {"zero beam", {{-0.1}}, {{1}}, 0, false},
      {"empty frame", {{-0.1}, {}}, {{1}, {}}, 4, false},
      {"fewer label rows", {{-0.1}, {-0.2}}, {{1}}, 4, false},
      {"short label row", {{-0.1, -2.0}}, {{1}}, 4, false},
      {"root with a parent", {{-0.1}}, {{1}}, 4, true},
      {"negative label id", {{-0.1, -2.0}}, {{1, -1}}, 4, false},
  };
  for (const Case &k : cases) {
    PathTrie root;
    PathTrie &target = k.use_child ? *not_a_root : root;
    EXPECT_THROW(ctc_beam_search_decoder(k.probs, k.labels, target, true, k.beam),
                 std::invalid_argument)
        << k.name;
    EXPECT_EQ(target.log_prob_b_prev, num_min) << k.name;
    EXPECT_EQ(target.child_count(), 0u) << k.name;
  }
}

TEST(BeamSearchInput, NanScoresDoNotBreakTheSort) {
  PathTrie root;
  Rows probs(3, std::vector<double>(20));
  Labels labels(3, std::vector<int>(20));
  for (auto &row : probs)
    for (size_t j = 0; j < row.size(); ++j) row[j] = j % 3 == 0 ? std::nan("") : -double(j);
  for (auto &row : labels)
    for (size_t j = 0; j < row.size(); ++j) row[j] = int(j) + 1;
  Beam beam = ctc_beam_search_decoder(probs, labels, root, true, 64, 0, -1, 1e9);
  EXPECT_FALSE(beam.empty());
}

}  // namespace
