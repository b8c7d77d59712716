#include "ctc_beam_search_decoder.h"
#include "hotwords.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::vector<int>>;

// A deterministic little stream per item: a few labels with blanks between.
void make_item(int item, int frames, Rows &probs, Labels &labels) {
  for (int t = 0; t < frames; ++t) {
    const int label = 1 + (item * 3 + t / 2) % 5;
    probs.push_back({std::log(0.6), std::log(0.3), std::log(0.1)});
    labels.push_back({t % 3 == 2 ? 0 : label, t % 3 == 2 ? label : 0, 6});
  }
}

struct Batch {
  std::vector<Rows> probs;
  std::vector<Labels> labels;
  std::vector<std::unique_ptr<PathTrie>> owned;
  std::vector<PathTrie *> roots;
  explicit Batch(int items, int frames) : probs(items), labels(items) {
    for (int i = 0; i < items; ++i) {
      make_item(i, frames + i, probs[i], labels[i]);
      owned.push_back(std::make_unique<PathTrie>());
      roots.push_back(owned.back().get());
    }
  }
};

TEST(BatchDecode, EqualsOneCallPerStreamAcrossChunks) {
  const int items = 6;
  Batch batch(items, 20), single(items, 20);
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::vector<bool> first(items, chunk == 0);
    auto results = ctc_beam_search_decoder_batch(batch.probs, batch.labels, batch.roots, first,
                                                 8, 4, 0, -1, 0.999);
    ASSERT_EQ(results.size(), size_t(items));
    for (int i = 0; i < items; ++i) {
      auto expected = ctc_beam_search_decoder(single.probs[i], single.labels[i], *single.roots[i],
                                              chunk == 0, 8, 0, -1, 0.999);
      EXPECT_EQ(results[i], expected) << "item " << i << " chunk " << chunk;
    }
  }
}

// The tasks share one hot-word scorer whose map changes between chunks, so
// they meet its index rebuilt, all at once.
TEST(BatchDecode, SharedHotWordsEditedBetweenChunks) {
  const int items = 8;
  const std::vector<std::string> alphabet{"_", "a", "b", "c", "d", "e", "f"};
  HotWordsScorer hot({{"ab", 1.5f}, {"bcd", 2.0f}}, alphabet, 4);
  Batch batch(items, 20), single(items, 20);
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::vector<bool> first(items, chunk == 0);
    auto results = ctc_beam_search_decoder_batch(batch.probs, batch.labels, batch.roots, first,
                                                 8, 4, 0, -1, 0.999, nullptr, &hot);
    ASSERT_EQ(results.size(), size_t(items));
    for (int i = 0; i < items; ++i) {
      auto expected = ctc_beam_search_decoder(single.probs[i], single.labels[i], *single.roots[i],
                                              chunk == 0, 8, 0, -1, 0.999, nullptr, &hot);
      EXPECT_EQ(results[i], expected) << "item " << i << " chunk " << chunk;
    }
    hot.hotwords_dict["cd"] = -1.0f + chunk;
    hot.hotwords_dict.erase("ab");
  }
}

TEST(BatchDecode, EmptyBatchReturnsNothing) {
  std::vector<PathTrie *> roots;
  auto results = ctc_beam_search_decoder_batch({}, {}, roots, {}, 4, 3);
  EXPECT_TRUE(results.empty());
}

TEST(BatchDecode, InvalidBatchIsRefusedBeforeAnyStreamMoves) {
  struct Case {
    const char *name;
    int drop_labels, drop_roots, drop_flags;
    bool null_root, repeated_root, zero_threads, empty_row;
  };
  const Case cases[] = {
      {"short labels", 1, 0, 0, false, false, false, false},
      {"short roots", 0, 1, 0, false, false, false, false},
      {"short flags", 0, 0, 1, false, false, false, false},
      {"null root", 0, 0, 0, true, false, false, false},
      {"root twice", 0, 0, 0, false, true, false, false},
      {"no threads", 0, 0, 0, false, false, true, false},
      {"empty row in last item", 0, 0, 0, false, false, false, true},
  };
  for (const Case &k : cases) {
    Batch b(3, 5);
    std::vector<bool> first(3 - k.drop_flags, true);
    b.labels.resize(3 - k.drop_labels);
    b.roots.resize(3 - k.drop_roots);
    if (k.null_root) b.roots[2] = nullptr;
    if (k.repeated_root) b.roots[2] = b.roots[0];
    if (k.empty_row) b.probs[2][1].clear();
    EXPECT_THROW(ctc_beam_search_decoder_batch(b.probs, b.labels, b.roots, first, 4,
                                               k.zero_threads ? 0 : 2),
                 std::invalid_argument)
        << k.name;
    EXPECT_EQ(b.owned[0]->log_prob_b_prev, num_min) << k.name;
    EXPECT_EQ(b.owned[0]->child_count(), 0u) << k.name;
  }
}

TEST(BatchDecode, FirstFailingItemThrowsAfterEveryStreamAdvanced) {
  // Streams 1 and 3 hold label 9, grown by hand without telling their roots
  // (note_label); the hot-word scorer knows labels 0..6 only, so walking
  // their prefixes fails inside the tasks, while every label of this chunk
  // and every root's record pass the entry check. The streams open with "d"
  // and "e", and hot words ending in them make the walks reach label 9.
  std::vector<std::string> alphabet{"_", "a", "b", "c", "d", "e", "f"};
  HotWordsScorer hot({{"ad", 1.0f}, {"ae", 1.0f}}, alphabet);
  Batch b(5, 8);
  for (int bad : {1, 3}) b.roots[bad]->get_path_trie(9);
  std::vector<bool> first(5, false);
  for (int i : {0, 2, 4}) first[i] = true;
  try {
    ctc_beam_search_decoder_batch(b.probs, b.labels, b.roots, first, 4, 2, 0, -1, 0.999, nullptr,
                                  &hot);
    FAIL() << "no exception";
  } catch (const std::out_of_range &e) {
    EXPECT_NE(std::string(e.what()).find("label id 9"), std::string::npos) << e.what();
  }
  for (int i : {0, 2, 4}) EXPECT_GT(b.owned[i]->child_count(), 0u) << "item " << i;
}

TEST(BatchDecode, LabelsOutsideAScorersAlphabetAreRefusedUpFront) {
  std::vector<std::string> alphabet{"_", "a", "b", "c", "d", "e", "f"};
  HotWordsScorer hot({{"ab", 1.0f}}, alphabet);
  Batch b(3, 8);
  b.labels[2][3][0] = 7;
  std::vector<bool> first(3, true);
  EXPECT_THROW(ctc_beam_search_decoder_batch(b.probs, b.labels, b.roots, first, 4, 2, 0, -1, 0.999,
                                             nullptr, &hot),
               std::invalid_argument);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.owned[i]->child_count(), 0u) << "item " << i;
  // An empty hot-word table counts as no scorer, and so does its alphabet.
  HotWordsScorer empty({}, alphabet);
  EXPECT_NO_THROW(ctc_beam_search_decoder_batch(b.probs, b.labels, b.roots, first, 4, 2, 0, -1,
                                                0.999, nullptr, &empty));
}

TEST(MapText, CollapseAndPlainMapping) {
  const std::vector<std::string> alphabet{"_", "a", "b"};
  struct Case {
    std::vector<int> ids;
    bool collapse;
    std::string text;
  };
  const Case cases[] = {
      {{1, 1, 0, 1, 2, 2}, true, "aab"},
      {{1, 1, 0, 1, 2, 2}, false, "aa_abb"},
      {{}, true, ""},
      {{}, false, ""},
      {{0, 0, 2}, true, "b"},
  };
  for (const Case &k : cases) EXPECT_EQ(map_sent(k.ids, alphabet, k.collapse, 0), k.text);
  EXPECT_EQ(map_sent({1, 1, 0, 2}, alphabet, true, 1), "_b");  // blank id is a parameter
}

TEST(MapText, BatchKeepsOrderAndRefusesUnknownIds) {
  const std::vector<std::string> alphabet{"_", "a", "b"};
  std::vector<std::vector<int>> batch;
  for (int i = 0; i < 40; ++i) batch.push_back(std::vector<int>(i % 7, 1 + i % 2));
  auto texts = map_batch(batch, alphabet, 3, false, 0);
  ASSERT_EQ(texts.size(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(texts[i], map_sent(batch[i], alphabet));
  EXPECT_TRUE(map_batch({}, alphabet, 2).empty());

  EXPECT_THROW(map_sent({1, 3}, alphabet), std::invalid_argument);
  EXPECT_THROW(map_sent({-1}, alphabet), std::invalid_argument);
  EXPECT_THROW(map_batch({{1}, {5}}, alphabet, 2), std::invalid_argument);
  EXPECT_THROW(map_batch({{1}}, alphabet, 0), std::invalid_argument);
}

}  // namespace
