// Scorer: the n-gram language-model scorer. It loads one model through the
// lm library, keeps its vocabulary, decides once whether the model is
// character-based (every token one character) or word-based, takes the
// caller's label alphabet, and for a word-based model builds the lexicon
// automaton that confines decoding to vocabulary words. All of that happens in
// the constructor; afterwards the scorer answers queries and takes new weights.
//
// Ownership: the scorer owns its model and its lexicon (`dictionary`, an
// fst::StdVectorFst). The decoder attaches shared copies of the lexicon to
// prefix trees; those stay valid after the scorer is gone.
//
// Threads: the queries only read the scorer and keep model states on the
// caller's stack, so one scorer may serve every task of a batch decode.
// reset_params, replace_dictionary and assignments to the public members must
// not overlap a decode that uses this scorer.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "lm/enumerate_vocab.h"

namespace lm {
namespace base {
class Model;
}  // namespace base
}  // namespace lm

class LexiconSteps;
class PathTrie;

// The model path named no existing file. The diagnostic has already been
// written to standard output and standard error; the lm library was not called.
class ModelPathError : public std::runtime_error {
 public:
  ModelPathError() : std::runtime_error("Invalid language model path") {}
};

// Collects the vocabulary in the order the lm library reports it while a model
// loads.
class RetriveStrEnumerateVocab : public lm::EnumerateVocab {
 public:
  void Add(lm::WordIndex index, const StringPiece &str) override;

  std::vector<std::string> vocabulary;
};

class Scorer {
 public:
  // Throws ModelPathError when lm_path does not exist, the lm library's
  // exceptions when it cannot load the file, std::bad_alloc when memory runs out.
  Scorer(double alpha, double beta, const std::string &lm_path,
         const std::vector<std::string> &char_list);
  ~Scorer();
  Scorer(const Scorer &) = delete;
  Scorer &operator=(const Scorer &) = delete;

  // log10 probability of the last word given the ones before it, scored from
  // the null context; OOV_SCORE as soon as a word is outside the vocabulary;
  // 0.0 for no words.
  double get_log_cond_prob(const std::vector<std::string> &words);

  // log10 probability of words as one sentence, padded with START_TOKEN and
  // closed with END_TOKEN.
  double get_sent_log_prob(const std::vector<std::string> &words);

  size_t get_max_order() const { return max_order_; }
  size_t get_dict_size() const { return dict_size_; }
  bool is_character_based() const { return is_character_based_; }
  // Number of labels in the alphabet; the decoder checks candidates against it.
  size_t get_alphabet_size() const { return char_list_.size(); }

  // Stores both weights widened from float.
  void reset_params(float alpha, float beta);

  // Exactly get_max_order() tokens ending at prefix, oldest first, START_TOKEN
  // pads in front when the prefix is shorter. Throws std::invalid_argument for
  // a null prefix and std::out_of_range for a label outside the alphabet.
  std::vector<std::string> make_ngram(PathTrie *prefix);
  // The same n-gram into ngram (replaced), with scratch for the labels of one
  // word: the search's form, which allocates nothing once the buffers are
  // grown.
  void make_ngram(PathTrie *prefix, std::vector<std::string> &ngram, std::vector<int> &scratch);

  // Tokens spelled by labels: characters for a character-based model, the
  // pieces between spaces for a word-based one. std::out_of_range for a label
  // outside the alphabet.
  std::vector<std::string> split_labels(const std::vector<int> &labels);

  // Safe replacement of `dictionary` (what the Python setter uses):
  //  - null: this scorer deletes its lexicon and `dictionary` becomes null;
  //  - this scorer's own lexicon: nothing changes;
  //  - the lexicon of a live Scorer: this scorer deletes its own and takes a
  //    shared copy (Copy(true)) of that one;
  //  - anything else: std::invalid_argument, nothing changes.
  // The registry behind it only knows lexicons set by the constructor or by
  // this method; assigning `dictionary` directly bypasses it.
  void replace_dictionary(const void *handle);

  // Whether handle is the lexicon currently owned by a live Scorer.
  static bool is_live_dictionary(const void *handle);

  // The step table of `dictionary`, made when this scorer built or replaced
  // it; null without a lexicon or after a direct assignment to `dictionary`.
  std::shared_ptr<const LexiconSteps> lexicon_steps() const;

  double alpha;
  double beta;
  // The lexicon automaton (fst::StdVectorFst); null for a character-based model.
  void *dictionary;

 protected:
  void setup(const std::string &lm_path, const std::vector<std::string> &char_list);
  void load_lm(const std::string &filename);
  double get_log_prob(const std::vector<std::string> &words);
  void set_char_map(const std::vector<std::string> &char_list);
  void fill_dictionary(bool add_space);
  std::string vec2str(const std::vector<int> &labels);

 private:
  void release();

  lm::base::Model *language_model_;
  bool is_character_based_;
  size_t max_order_;
  size_t dict_size_;
  int SPACE_ID_;
  std::vector<std::string> char_list_;
  std::unordered_map<std::string, int> char_map_;
  std::vector<std::string> vocabulary_;
  std::shared_ptr<const LexiconSteps> lexicon_steps_;
  const void *lexicon_steps_of_ = nullptr;  // the automaton lexicon_steps_ was made from
};
