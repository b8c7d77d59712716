#include "ThreadPool.h"
#include "ctc_beam_search_decoder.h"
#include "hotwords.h"
#include "tree_snapshot.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The call's pool has the workers the caller asks for: here every one has an
// item to take.
TEST(BatchDecode, PoolHasTheRequestedWorkers) {
  const std::vector<std::string> alphabet{"_", "a", "b"};
  // One worker per item at most: a pool larger than its batch would only idle.
  struct Case {
    size_t items, threads, workers;
  };
  for (const Case c : {Case{8, 1, 1}, Case{8, 2, 2}, Case{8, 5, 5}, Case{8, 8, 8}, Case{3, 8, 3}, Case{0, 4, 0}}) {
    Batch b(static_cast<int>(c.items), 4);
    size_t before = ThreadPool::workers_started();
    ctc_beam_search_decoder_batch(b.probs, b.labels, b.roots, std::vector<bool>(c.items, true), 4,
                                  c.threads);
    EXPECT_EQ(ThreadPool::workers_started() - before, c.workers) << "decoder, " << c.items << " items, "
                                                                  << c.threads << " threads";
    before = ThreadPool::workers_started();
    map_batch(std::vector<std::vector<int>>(c.items, {1, 0, 2}), alphabet, c.threads);
    EXPECT_EQ(ThreadPool::workers_started() - before, c.workers) << "map_batch, " << c.items << " items, "
                                                                  << c.threads << " threads";
  }
}

// Runs in a child of its own, which it changes for good: a limit on the
// user's processes (threads count) stops the pool after a few workers; as
// root the child first becomes a user without other processes, since root is
// not held to the limit. Ends with _exit: the leak checker's own thread could
// not start either.
[[noreturn]] void batch_whose_workers_cannot_start() {
  const int items = 6;
  const auto fail = [](const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
  };
  // Both sets have decoded a first chunk; the batch then brings the next one,
  // for some streams as a new start.
  Batch batch(items, 9), twin(items, 9);
  for (int i = 0; i < items; ++i) {
    ctc_beam_search_decoder(batch.probs[i], batch.labels[i], *batch.roots[i], true, 4);
    ctc_beam_search_decoder(twin.probs[i], twin.labels[i], *twin.roots[i], true, 4);
  }
  if (getuid() == 0 && setuid(54321) != 0) fail("setuid failed");
  const rlimit few{4, 4};
  if (setrlimit(RLIMIT_NPROC, &few) != 0) fail("setrlimit failed");
  std::vector<bool> first(items, false);
  for (int i = 1; i < items; i += 2) first[i] = true;
  try {
    ctc_beam_search_decoder_batch(batch.probs, batch.labels, batch.roots, first, 4, items);
    fail("the batch ran");
  } catch (const BatchNotStarted &e) {
    if (std::string(e.what()).find("no stream was decoded") == std::string::npos) fail(e.what());
  }
  // Every stream goes on exactly as its twin, which never was in the batch.
  for (int i = 0; i < items; ++i) {
    const std::string item = "item " + std::to_string(i);
    if (snapshot(*batch.roots[i]) != snapshot(*twin.roots[i])) fail(item + ": tree changed");
    if (ctc_beam_search_decoder(batch.probs[i], batch.labels[i], *batch.roots[i], false, 4) !=
        ctc_beam_search_decoder(twin.probs[i], twin.labels[i], *twin.roots[i], false, 4)) {
      fail(item + ": next chunk decodes differently");
    }
    if (snapshot(*batch.roots[i]) != snapshot(*twin.roots[i])) fail(item + ": trees part");
  }
  std::fprintf(stderr, "streams as they were\n");
  std::_Exit(0);
}

TEST(BatchDecode, WorkersThatCannotStartLeaveEveryStreamAsItWas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(batch_whose_workers_cannot_start(), ::testing::ExitedWithCode(0),
              "^streams as they were\n$");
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
