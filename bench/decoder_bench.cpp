// Decoder throughput on synthetic peaky CTC output: single streams at several
// beam sizes, batches on 1-8 threads, and a long stream that shows how the
// tree, the time per frame and the memory grow with the stream's length.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "ctc_beam_search_decoder.h"
#include "synthetic_ctc.h"

// Counting allocator: lets the long-stream benchmark report allocations per frame.
// GCC cannot see that these operators pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Per thread, so that counting does not serialise the batch benchmark.
static thread_local size_t g_allocations = 0;
void *operator new(size_t size) {
  ++g_allocations;
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr size_t kChunkFrames = 1000;

void BM_DecodeChunk(benchmark::State &state) {
  const size_t beam = static_cast<size_t>(state.range(0));
  const synthetic::Chunk chunk = synthetic::make_chunk(kChunkFrames, 7);
  for (auto _ : state) {
    PathTrie root;
    auto result = ctc_beam_search_decoder(chunk.log_probs, chunk.labels, root, true, beam);
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(double(kChunkFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeChunk)->Arg(10)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Batch16(benchmark::State &state) {
  const size_t threads = static_cast<size_t>(state.range(0));
  const size_t streams = 16;
  std::vector<std::vector<std::vector<double>>> probs;
  std::vector<std::vector<std::vector<int>>> labels;
  for (size_t i = 0; i < streams; ++i) {
    synthetic::Chunk chunk = synthetic::make_chunk(kChunkFrames, 100 + unsigned(i));
    probs.push_back(std::move(chunk.log_probs));
    labels.push_back(std::move(chunk.labels));
  }
  std::vector<bool> first(streams, true);
  for (auto _ : state) {
    std::vector<std::unique_ptr<PathTrie>> owned;
    std::vector<PathTrie *> roots;
    for (size_t i = 0; i < streams; ++i) {
      owned.push_back(std::make_unique<PathTrie>());
      roots.push_back(owned.back().get());
    }
    auto results = ctc_beam_search_decoder_batch(probs, labels, roots, first, 64, threads);
    benchmark::DoNotOptimize(results);
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      double(kChunkFrames * streams) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Batch16)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 frames in 100 chunks through one root, once: the stream is the
// measurement, so it runs to its end whatever the time flags say. Reports, after the 10th and
// the last chunk: tree nodes, nodes off the best hypothesis's path, the time
// per frame of chunks 1-10 and 91-100, and the allocations per decoded frame
// from chunk 11 on (new nodes and each chunk's result).
void BM_LongStream(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const size_t beam = static_cast<size_t>(state.range(0));
  std::vector<synthetic::Chunk> chunks;
  for (unsigned c = 0; c < 100; ++c) chunks.push_back(synthetic::make_chunk(1000, 1000 + c));
  for (auto _ : state) {
    PathTrie root;
    size_t nodes_at_10 = 0, off_path_at_10 = 0, allocations_from_10 = 0;
    size_t nodes = 0, off_path = 0;
    double early_us = 0.0, late_us = 0.0;
    for (size_t c = 0; c < chunks.size(); ++c) {
      const auto start = Clock::now();
      auto result =
          ctc_beam_search_decoder(chunks[c].log_probs, chunks[c].labels, root, c == 0, beam);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (c < 10) early_us += us;
      if (c >= 90) late_us += us;
      nodes = root.subtree_size();
      off_path = nodes - 1 - result.front().second.size();
      if (c == 9) {
        nodes_at_10 = nodes;
        off_path_at_10 = off_path;
        allocations_from_10 = g_allocations;
      }
    }
    state.counters["nodes_chunk10"] = double(nodes_at_10);
    state.counters["nodes_chunk100"] = double(nodes);
    state.counters["off_path_chunk10"] = double(off_path_at_10);
    state.counters["off_path_chunk100"] = double(off_path);
    state.counters["us_per_frame_chunks1_10"] = early_us / 10000.0;
    state.counters["us_per_frame_chunks91_100"] = late_us / 10000.0;
    state.counters["allocs_per_frame"] =
        double(g_allocations - allocations_from_10) / (90.0 * 1000.0);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LongStream)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
