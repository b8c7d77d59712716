// Trie storage (model types 2 to 5) as a search policy of BackoffModel
// (lm/search_policy.h), and the trie files' vocabulary. Both are views over a
// TrieStore that the model keeps alive through its memory handle; the node
// handle of a walk is the child range of the n-gram matched so far. Const
// lookups; safe from any thread.
#pragma once

#include "lm/backoff_model.h"
#include "lm/model_interface.h"
#include "lm/search_policy.h"
#include "lm/trie_store.h"
#include "lm/word_hash.h"

namespace lm {
namespace ngram {

class TrieSearch {
 public:
  typedef TrieRange Node;

  TrieSearch() {}
  explicit TrieSearch(const TrieStore *store) : store_(store) {}

  unsigned Order() const { return store_->Order(); }
  WordIndex UnigramCount() const { return static_cast<WordIndex>(store_->Unigrams().Words()); }

  void LookupUnigram(WordIndex word, Node &node, NgramValue &out) const {
    const TrieUnigrams &unigrams = store_->Unigrams();
    out.prob = unigrams.Prob(word);
    out.backoff = unigrams.Backoff(word);
    node = unigrams.Children(word);
    out.independent_left = node.Empty();
  }

  bool LookupMiddle(unsigned order, WordIndex older, Node &node, NgramValue &out) const {
    const TrieOrderArray &array = store_->Array(order);
    const uint64_t at = array.Find(node, older);
    if (at == TrieOrderArray::npos) return false;
    out.prob = array.Prob(at);
    out.backoff = array.Backoff(at);
    node = array.Children(at);
    out.independent_left = node.Empty();
    return true;
  }

  bool LookupLongest(WordIndex older, const Node &node, float &prob) const {
    const TrieOrderArray &array = store_->Array(store_->Order());
    const uint64_t at = array.Find(node, older);
    if (at == TrieOrderArray::npos) return false;
    prob = array.Prob(at);
    return true;
  }

 private:
  const TrieStore *store_ = nullptr;
};

// Words are numbered by the rank of their hash; "<unk>" (no hash) is 0.
class TrieVocabulary : public base::Vocabulary {
 public:
  TrieVocabulary() {}
  explicit TrieVocabulary(const SortedWordHashes *hashes) : hashes_(hashes) {
    SetSpecial(Index(StringPiece("<s>")), Index(StringPiece("</s>")));
  }

  using base::Vocabulary::Index;
  WordIndex Index(const StringPiece &str) const override { return hashes_->Index(HashWord(str)); }

 private:
  const SortedWordHashes *hashes_ = nullptr;
};

typedef BackoffModel<TrieSearch, TrieVocabulary> TrieModel;

}  // namespace ngram
}  // namespace lm
