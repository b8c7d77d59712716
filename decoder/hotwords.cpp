/*
 * HotWordsScorer reads n-grams off the decoder's tree through collect_ngram and scores them
 * against hotwords_dict. index() serves the search a HotWordIndex snapshot, rebuilt whenever the
 * map's contents change. The snapshot lives in a cache behind a shared_ptr, so copies of a scorer
 * share one mutex and one snapshot.
 */
#include "hotwords.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "decoder_utils.h"
#include "hotword_index.h"

// The mutex guards only the pointer. A snapshot already handed out stays alive through its
// shared_ptr after a rebuild replaces it.
struct HotWordsScorer::IndexCache {
  std::mutex mutex;
  std::shared_ptr<const HotWordIndex> index;
};

HotWordsScorer::HotWordsScorer(const std::unordered_map<std::string, float> &hotwords_dict,
                               const std::vector<std::string> &char_list, int window_length,
                               int SPACE_ID, bool is_character_based)
    : hotwords_dict(hotwords_dict),
      window_length(window_length),
      SPACE_ID(SPACE_ID),
      is_character_based(is_character_based),
      char_list(char_list),
      index_cache_(std::make_shared<IndexCache>()) {}

HotWordsScorer::~HotWordsScorer() = default;

std::shared_ptr<const HotWordIndex> HotWordsScorer::index() {
  // Batch tasks sharing this scorer start their decodes concurrently.
  std::lock_guard<std::mutex> lock(index_cache_->mutex);
  // indexes compares every entry, so each call costs time proportional to hotwords_dict's size.
  if (index_cache_->index == nullptr || !index_cache_->index->indexes(hotwords_dict)) {
    index_cache_->index = std::make_shared<const HotWordIndex>(hotwords_dict);
  }
  return index_cache_->index;
}

std::string HotWordsScorer::vec2str(const std::vector<int> &labels) {
  std::string word;
  append_label_text(word, labels, char_list, "HotWordsScorer");
  return word;
}

std::pair<int, std::vector<std::string>> HotWordsScorer::make_ngram(PathTrie *prefix) {
  if (prefix == nullptr) {
    throw std::invalid_argument("HotWordsScorer::make_ngram: prefix is null");
  }
  std::pair<int, std::vector<std::string>> result(window_length, {});
  // collect_ngram's result is the number of real tokens, so subtracting it leaves the pad count.
  // Example: window 4 with one token before the root gives first 3. A window below 1 reads nothing
  // and keeps window_length.
  result.first -= collect_ngram(prefix, window_length, SPACE_ID, is_character_based, char_list,
                                "HotWordsScorer", result.second);
  return result;
}

float HotWordsScorer::get_hotwords_score(const std::vector<std::string> &words,
                                         int begin_index) {
  const int n = static_cast<int>(words.size());
  if (n == 0) return 0.0f;
  // begin_index may equal n; character mode then scores 0 at the span test below.
  if (begin_index < 0 || begin_index > n) {
    throw std::out_of_range("HotWordsScorer::get_hotwords_score: begin_index " +
                            std::to_string(begin_index) + " is outside 0.." +
                            std::to_string(n));
  }
  if (!is_character_based) {
    // The oldest word of the window that is a hot word wins.
    for (const std::string &word : words) {
      const auto it = hotwords_dict.find(word);
      if (it != hotwords_dict.end()) return it->second;
    }
    return 0.0f;
  }
  // Endings of the real tokens spanning at least two tokens, longest first.
  if (n - begin_index < 2) return 0.0f;
  std::string tail;
  for (int i = begin_index; i < n; ++i) tail += words[i];
  std::string candidate;
  candidate.reserve(tail.size());
  size_t offset = 0;  // where the ending that starts at token begin_index + i begins
  // Each round drops the oldest token of the tail. Example: {"a", "b", "c"} from index 0 tries
  // "abc", then "bc" at offset 1, and stops before "c" alone.
  for (int i = 0; n - begin_index - i >= 2; ++i) {
    candidate.assign(tail, offset, std::string::npos);
    const auto it = hotwords_dict.find(candidate);
    if (it != hotwords_dict.end()) return it->second;
    offset += words[begin_index + i].size();
  }
  return 0.0f;
}
