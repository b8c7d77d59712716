// Synthetic peaky CTC output for benchmarks: an English-like label stream over
// 29 labels (0 blank, 1 space, 2-27 a-z, 28 apostrophe), pruned per frame the
// way callers do (cumulative probability 0.999, at most 10 candidates), and
// the per-frame pieces for benchmarks that spell their own label streams.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace synthetic {

constexpr int kNumLabels = 29;

// The separator is the text of label 1 (the character models use "|").
inline std::vector<std::string> alphabet(const std::string &separator = " ") {
  std::vector<std::string> labels{"_", separator};
  for (char c = 'a'; c <= 'z'; ++c) labels.push_back(std::string(1, c));
  labels.push_back("'");
  return labels;
}

struct Chunk {
  std::vector<std::vector<double>> log_probs;
  std::vector<std::vector<int>> labels;
};

// Fills p with random positive weights over every label; returns their sum.
inline double draw_noise(std::vector<double> &p, std::mt19937 &rng,
                         std::uniform_real_distribution<double> &uniform) {
  double total = 0.0;
  for (int k = 0; k < kNumLabels; ++k) total += (p[k] = std::exp(4.0 * uniform(rng)));
  return total;
}

// Scales the noise in p (summing to total) to the mass that peak_mass leaves,
// adds peak_mass to label peak, and appends the frame pruned: most probable
// labels first until their mass reaches cutoff, at most top_n of them.
inline void append_frame(Chunk &chunk, std::vector<double> &p, double total, int peak,
                         double peak_mass, double cutoff, size_t top_n) {
  for (int k = 0; k < kNumLabels; ++k) p[k] = (1.0 - peak_mass) * p[k] / total;
  p[peak] += peak_mass;
  std::vector<int> order(kNumLabels);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return p[a] > p[b]; });
  chunk.log_probs.emplace_back();
  chunk.labels.emplace_back();
  double mass = 0.0;
  for (size_t j = 0; j < top_n; ++j) {
    chunk.log_probs.back().push_back(std::log(p[order[j]]));
    chunk.labels.back().push_back(order[j]);
    mass += p[order[j]];
    if (mass >= cutoff) break;
  }
}

// Frames of a stream that emits a label about every third frame; the emitted
// label gets most of the mass, a few confusable labels and blank share the rest.
inline Chunk make_chunk(size_t frames, unsigned seed, double cutoff = 0.999, size_t top_n = 10) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::uniform_int_distribution<int> letter(2, kNumLabels - 1);
  Chunk chunk;
  std::vector<double> p(kNumLabels);
  int word_left = 4;
  for (size_t t = 0; t < frames; ++t) {
    int peak = 0;
    if (t % 3 == 1) {
      peak = word_left-- > 0 ? letter(rng) : 1;
      if (peak == 1) word_left = 2 + static_cast<int>(uniform(rng) * 6);
    }
    const double total = draw_noise(p, rng, uniform);
    // Blank frames are confident, as in real peaky output (some above 0.999).
    const double peak_mass = peak == 0 ? 0.99 + 0.0099 * uniform(rng) : 0.55 + 0.44 * uniform(rng);
    append_frame(chunk, p, total, peak, peak_mass, cutoff, top_n);
  }
  return chunk;
}

}  // namespace synthetic
