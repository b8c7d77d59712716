// Streams a synthetic CTC output for "hello world" through the decoder in
// chunks, printing the best hypotheses after each chunk, as a live service would.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ctc_beam_search_decoder.h"

int main() {
  std::vector<std::string> alphabet{"_", " "};
  for (char c = 'a'; c <= 'z'; ++c) alphabet.push_back(std::string(1, c));
  auto id = [](char c) { return c == ' ' ? 1 : 2 + (c - 'a'); };

  // Each character: one peaky frame for it, one uncertain frame, one blank frame.
  std::vector<std::vector<double>> log_probs;
  std::vector<std::vector<int>> labels;
  const std::string text = "hello world";
  for (char c : text) {
    log_probs.push_back({std::log(0.8), std::log(0.15), std::log(0.05)});
    labels.push_back({id(c), 0, id(c == 'o' ? 'a' : 'o')});
    log_probs.push_back({std::log(0.6), std::log(0.4)});
    labels.push_back({0, id(c)});
    log_probs.push_back({std::log(0.9995)});
    labels.push_back({0});
  }

  PathTrie root;  // one root per stream; the beam lives in it between chunks
  const size_t chunk_frames = 9, beam_size = 8;
  for (size_t start = 0; start < log_probs.size(); start += chunk_frames) {
    const size_t end = std::min(start + chunk_frames, log_probs.size());
    std::vector<std::vector<double>> chunk_probs(log_probs.begin() + start, log_probs.begin() + end);
    std::vector<std::vector<int>> chunk_labels(labels.begin() + start, labels.begin() + end);
    auto beam = ctc_beam_search_decoder(chunk_probs, chunk_labels, root, start == 0, beam_size);
    std::printf("after frame %3zu: best \"%s\" (%.4f)\n", end,
                map_sent(beam[0].second, alphabet).c_str(), beam[0].first);
    if (end == log_probs.size()) {
      for (size_t i = 0; i < std::min<size_t>(3, beam.size()); ++i) {
        std::printf("  #%zu %8.4f  %s\n", i + 1, beam[i].first,
                    map_sent(beam[i].second, alphabet).c_str());
      }
    }
  }
  return 0;
}
