/*
 * Loads an n-gram model through the lm library with the probing structure, keeps its vocabulary,
 * and judges the model word-based as soon as one vocabulary entry other than the three marker
 * tokens is longer than one UTF-8 character. Alphabet entries map to their index plus one, and
 * word-based models also get a lexicon automaton and its step table. A process-wide registry under
 * one mutex records the lexicons that live scorers own, so replace_dictionary copies only those,
 * and release takes an entry out before deleting it. Sentence scores sum windows of the model
 * order over a padded sentence, each window scored from the null context.
 */
#include "scorer.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fst/vector-fst.h>

#include "decoder_utils.h"
#include "lexicon_builder.h"
#include "lexicon_steps.h"
#include "lm/model_factory.h"
#include "lm/state.h"
#include "path_trie.h"
#include "tokens.h"

namespace {

// Model states live on the caller's stack in the library's own state type;
// load_lm refuses a model whose states would not fit in it.
constexpr size_t kStateCapacity = sizeof(lm::ngram::State);

// Lexicons currently owned by live scorers, so that replace_dictionary only
// ever copies a real automaton that is still alive. Never destroyed: a scorer
// may die during static destruction at exit.
std::mutex &registry_mutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}
std::unordered_set<const void *> &live_dictionaries() {
  static auto *set = new std::unordered_set<const void *>;
  return *set;
}

// Returns what follows the last '/', or the whole path when it has none: "decoder/scorer.cpp"
// gives "scorer.cpp".
const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// The index is ignored; vocabulary order is the order of the calls, and the bytes are copied into
// a new string.
void RetriveStrEnumerateVocab::Add(lm::WordIndex, const StringPiece &str) {
  vocabulary.emplace_back(str.data(), str.size());
}

Scorer::Scorer(double alpha, double beta, const std::string &lm_path,
               const std::vector<std::string> &char_list)
    : alpha(alpha),
      beta(beta),
      dictionary(nullptr),
      language_model_(nullptr),
      is_character_based_(true),
      max_order_(0),
      dict_size_(0),
      SPACE_ID_(-1) {
  // A constructor that throws runs no destructor, so release frees the model and any lexicon
  // already registered before the exception goes on.
  try {
    setup(lm_path, char_list);
  } catch (...) {
    release();
    throw;
  }
}

Scorer::~Scorer() { release(); }

// Every pointer is nulled after its delete, so a second call does nothing more.
void Scorer::release() {
  delete language_model_;
  language_model_ = nullptr;
  if (dictionary != nullptr) {
    {
      // The registry entry goes first, under the lock, so no other scorer's replace_dictionary can
      // find and copy the automaton once the delete below starts.
      std::lock_guard<std::mutex> lock(registry_mutex());
      live_dictionaries().erase(dictionary);
    }
    // dictionary is a void pointer; the cast makes delete run the automaton's destructor.
    delete static_cast<fst::StdVectorFst *>(dictionary);
    dictionary = nullptr;
  }
  lexicon_steps_.reset();
  lexicon_steps_of_ = nullptr;
}

// Order matters: load_lm fills vocabulary_ and decides is_character_based_, set_char_map fills
// char_map_ and SPACE_ID_, and fill_dictionary reads all of them.
void Scorer::setup(const std::string &lm_path, const std::vector<std::string> &char_list) {
  load_lm(lm_path);
  set_char_map(char_list);
  if (!is_character_based_) fill_dictionary(true);
}

void Scorer::load_lm(const std::string &filename) {
  const char *file = filename.c_str();
  if (access(file, F_OK) != 0) {
    // Same two pieces as an OpenFst check message, but the process goes on.
    std::cout << "[" << base_name(__FILE__) << ":" << __LINE__ << "] " << std::flush;
    std::cerr << "FATAL: \"(access(filename, 0)) == (0)\" check failed. "
              << "Invalid language model path" << std::endl;
    throw ModelPathError();
  }

  RetriveStrEnumerateVocab enumerate;
  lm::ngram::Config config;
  config.enumerate_vocab = &enumerate;
  language_model_ = lm::ngram::LoadVirtual(file, config, lm::ngram::PROBING);
  max_order_ = language_model_->Order();
  // get_log_cond_prob copies states into lm::ngram::State buffers on the stack, so a larger state
  // is refused; language_model_ is already set, and the constructor's catch frees it.
  if (language_model_->StateSize() > kStateCapacity) {
    throw std::length_error("Scorer: the model's state of " +
                            std::to_string(language_model_->StateSize()) +
                            " bytes does not fit the scorer's buffer of " +
                            std::to_string(kStateCapacity) + " bytes");
  }
  vocabulary_ = std::move(enumerate.vocabulary);

  // is_character_based_ starts true, and the break stops the scan once one long entry is found:
  // {"<s>", "a", "b"} stays character-based, and adding "ab" makes the model word-based.
  for (const std::string &word : vocabulary_) {
    if (!is_character_based_) break;
    if (word == UNK_TOKEN || word == START_TOKEN || word == END_TOKEN) continue;
    if (get_utf8_str_len(word) > 1) is_character_based_ = false;
  }
}

// SPACE_ID_ keeps the last index whose entry is " ", and stays -1 when there is none. A duplicated
// entry maps to its later index: {"_", " ", "a"} gives SPACE_ID_ 1 and "a" mapped to 3.
void Scorer::set_char_map(const std::vector<std::string> &char_list) {
  char_list_ = char_list;
  char_map_.clear();
  for (size_t i = 0; i < char_list_.size(); ++i) {
    if (char_list_[i] == " ") SPACE_ID_ = static_cast<int>(i);
    // Label 0 stays free for epsilon.
    char_map_[char_list_[i]] = static_cast<int>(i) + 1;
  }
}

void Scorer::fill_dictionary(bool add_space) {
  // SPACE_ID_ + 1 is the space's label in char_map_ numbering (0 without a space); build_lexicon
  // writes dict_size_ through the pointer.
  std::unique_ptr<fst::StdVectorFst> built =
      build_lexicon(vocabulary_, char_map_, add_space, SPACE_ID_ + 1, &dict_size_);
  lexicon_steps_ = LexiconSteps::build(*built);
  lexicon_steps_of_ = built.get();

  // The automaton is inserted while built still owns it, so an insert that throws still frees it.
  std::lock_guard<std::mutex> lock(registry_mutex());
  live_dictionaries().insert(built.get());
  dictionary = built.release();
}

void Scorer::replace_dictionary(const void *handle) {
  // old is taken before any change, because dictionary is overwritten below and old is deleted
  // last.
  fst::StdVectorFst *old = static_cast<fst::StdVectorFst *>(dictionary);
  if (handle == dictionary) return;
  std::shared_ptr<const LexiconSteps> steps;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto &live = live_dictionaries();
    if (handle != nullptr) {
      // An unregistered handle throws before anything changes; the copy and its step table are
      // made first, so a failure there also leaves this scorer as it was.
      if (live.find(handle) == live.end()) {
        throw std::invalid_argument(
            "Scorer.dictionary: the value is not a lexicon automaton owned by a live "
            "Scorer (use None or another Scorer's dictionary)");
      }
      // Copying under the lock: the owner cannot delete it meanwhile.
      std::unique_ptr<fst::StdVectorFst> copy(
          static_cast<const fst::StdVectorFst *>(handle)->Copy(true));
      steps = LexiconSteps::build(*copy);
      live.insert(copy.get());
      dictionary = copy.release();
    } else {
      dictionary = nullptr;
    }
    // The old lexicon leaves the registry under the lock, and its delete comes after the lock is
    // released.
    if (old != nullptr) live.erase(old);
  }
  lexicon_steps_ = std::move(steps);
  lexicon_steps_of_ = dictionary;
  delete old;
}

std::shared_ptr<const LexiconSteps> Scorer::lexicon_steps() const {
  // A mismatch means dictionary was assigned directly after the table was made, so the table no
  // longer describes it.
  if (dictionary == nullptr || dictionary != lexicon_steps_of_) return nullptr;
  return lexicon_steps_;
}

bool Scorer::is_live_dictionary(const void *handle) {
  // Null answers false without taking the lock.
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> lock(registry_mutex());
  return live_dictionaries().count(handle) != 0;
}

void Scorer::reset_params(float alpha, float beta) {
  this->alpha = alpha;
  this->beta = beta;
}

double Scorer::get_log_cond_prob(const std::vector<std::string> &words) {
  // The two buffers take turns as input and output: BaseScore reads states[in] and writes states[1
  // - in], so the context grows one word at a time. For {"a", "b"} it scores "a" from the null
  // context, then "b" after "a", and returns only the second score.
  lm::ngram::State states[2];
  std::memcpy(&states[0], language_model_->NullContextMemory(),
              language_model_->StateSize());
  if (words.empty()) return 0.0;
  const auto &vocab = language_model_->BaseVocabulary();
  float cond_prob = 0.0f;
  int in = 0;
  for (const std::string &word : words) {
    const lm::WordIndex index = vocab.Index(word);
    // Index 0 is the unknown word, so any word outside the vocabulary ends the query.
    if (index == 0) return OOV_SCORE;
    cond_prob = language_model_->BaseScore(&states[in], index, &states[1 - in]);
    in = 1 - in;
  }
  return cond_prob;
}

double Scorer::get_log_prob(const std::vector<std::string> &words) {
  double score = 0.0;
  // Sums the score of each window of max_order_ words. At order 3, five words give windows
  // starting at 0, 1 and 2; fewer words than the order give 0.
  if (words.size() < max_order_) return score;
  std::vector<std::string> window;
  window.reserve(max_order_);
  for (size_t i = 0; i + max_order_ <= words.size(); ++i) {
    window.assign(words.begin() + i, words.begin() + i + max_order_);
    score += get_log_cond_prob(window);
  }
  return score;
}

double Scorer::get_sent_log_prob(const std::vector<std::string> &words) {
  std::vector<std::string> sentence;
  // At order 3, {"a", "b"} becomes "<s> <s> a b </s>", scored as the windows <s> <s> a, <s> a b
  // and a b </s>; no words gives "<s> <s> <s> </s>", which is two windows.
  if (words.empty()) {
    sentence.assign(max_order_, START_TOKEN);
  } else {
    sentence.reserve(max_order_ + words.size());
    sentence.assign(max_order_ - 1, START_TOKEN);
    sentence.insert(sentence.end(), words.begin(), words.end());
  }
  sentence.push_back(END_TOKEN);
  return get_log_prob(sentence);
}

std::string Scorer::vec2str(const std::vector<int> &labels) {
  std::string word;
  append_label_text(word, labels, char_list_, "Scorer");
  return word;
}

std::vector<std::string> Scorer::split_labels(const std::vector<int> &labels) {
  // No labels give no tokens, and no text is built for them.
  if (labels.empty()) return {};
  const std::string text = vec2str(labels);
  if (is_character_based_) return split_utf8_str(text);
  return split_str(text, " ");
}

std::vector<std::string> Scorer::make_ngram(PathTrie *prefix) {
  std::vector<std::string> ngram;
  std::vector<int> scratch;
  make_ngram(prefix, ngram, scratch);
  return ngram;
}

void Scorer::make_ngram(PathTrie *prefix, std::vector<std::string> &ngram,
                        std::vector<int> &scratch) {
  if (prefix == nullptr) {
    throw std::invalid_argument("Scorer::make_ngram: prefix is null");
  }
  // Cleared first, so the buffer's earlier contents never mix with the new n-gram.
  ngram.clear();
  collect_ngram(prefix, static_cast<int>(max_order_), SPACE_ID_, is_character_based_, char_list_,
                "Scorer", ngram, &scratch);
}
