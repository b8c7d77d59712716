/*
 * Builds a probing-hash n-gram model from an ARPA text file. Loader reads the counts and checks
 * the order and that the file is large enough for them; ProbingBuilder then sizes one zeroed block
 * for the vocabulary hash, the unigram array and one hash table for each higher order. Unigrams
 * are read first, and each word takes the next index (the unknown word takes 0) and is reported to
 * the enumerate callback. Each higher order then follows: its words are resolved to indices, its
 * context is marked, and any missing shorter suffixes are filled in by backing off. Library
 * exceptions get the byte offset and line appended.
 */
#include "lm/arpa_loader.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "lm/arpa_reader.h"
#include "lm/enumerate_vocab.h"
#include "lm/exceptions.h"
#include "lm/file_reader.h"
#include "lm/probing_model.h"
#include "lm/state.h"
#include "lm/word_hash.h"

namespace lm {
namespace ngram {
namespace {

// Counts beyond this cannot come from a real file and would overflow sizes.
const uint64_t kMaxCount = uint64_t(1) << 40;

// Rounds up to a multiple of 8 (13 gives 16, 16 stays 16), so each table in the block starts
// 8-byte aligned.
uint64_t Align8(uint64_t x) { return (x + 7) & ~uint64_t(7); }

// FixSuffixes applies this to a stored probability to mark that suffix as extended to the left.
float ClearSign(float value) { return -NegativeMagnitude(value); }

// Owns the zeroed block behind every table of one model. calloc leaves the
// pages untouched until used, so a count that lies costs no memory.
std::shared_ptr<void> AllocateZeroed(uint64_t bytes) {
  // At least one byte is asked for, so a null result can only mean failure; the free deleter lets
  // the finished model share the block.
  void *mem = std::calloc(bytes ? bytes : 1, 1);
  if (!mem) throw std::bad_alloc();
  return std::shared_ptr<void>(mem, std::free);
}

class ProbingBuilder {
 public:
  ProbingBuilder(const std::vector<uint64_t> &counts, float multiplier) : order_(static_cast<unsigned>(counts.size())) {
    // Index 0 is reserved, so words take 1..counts[0], and the unigram array below has counts[0] +
    // 1 entries.
    if (counts[0] >= 0xFFFFFFFFull) throw FormatLoadException("Too many unigrams for 32-bit word indices");
    for (uint64_t c : counts) {
      // With every count below kMaxCount, bucket counts times entry sizes cannot overflow 64 bits.
      if (c >= kMaxCount) throw FormatLoadException("The n-gram count " + std::to_string(c) + " is too large");
    }
    const uint64_t vocab_buckets = ProbingBuckets(counts[0], multiplier);
    uint64_t total = Align8(vocab_buckets * sizeof(VocabEntry));
    const uint64_t unigram_offset = total;
    total += Align8((counts[0] + 1) * sizeof(ProbBackoff));
    std::vector<uint64_t> offsets(order_ + 1), buckets(order_ + 1);
    // Order 3, for example, lays out the vocabulary hash, the unigrams, the bigram table
    // (middle[0]) and the trigram table (longest), which alone uses LongestEntry.
    for (unsigned n = 2; n <= order_; ++n) {
      buckets[n] = ProbingBuckets(counts[n - 1], multiplier);
      offsets[n] = total;
      total += Align8(buckets[n] * (n == order_ ? sizeof(LongestEntry) : sizeof(MiddleEntry)));
    }
    memory_ = AllocateZeroed(total);
    char *base = static_cast<char *>(memory_.get());
    vocab_table_ = ProbingTable<VocabEntry>(reinterpret_cast<VocabEntry *>(base), vocab_buckets);
    tables_.order = order_;
    tables_.unigrams = reinterpret_cast<ProbBackoff *>(base + unigram_offset);
    tables_.unigram_count = static_cast<WordIndex>(counts[0] + 1);
    for (unsigned n = 2; n < order_; ++n) {
      tables_.middle[n - 2] = ProbingTable<MiddleEntry>(reinterpret_cast<MiddleEntry *>(base + offsets[n]), buckets[n]);
    }
    tables_.longest = ProbingTable<LongestEntry>(reinterpret_cast<LongestEntry *>(base + offsets[order_]),
                                                 buckets[order_]);
    used_.assign(order_ + 1, 0);
    // "<unk>" until the file says otherwise.
    tables_.unigrams[0].prob = -0.0f;
    tables_.unigrams[0].backoff = -0.0f;
  }

  // Adds the next unigram; "<unk>" (either spelling) goes to index 0.
  WordIndex AddWord(StringPiece word, EnumerateVocab *enumerate) {
    // The unknown word is neither hashed nor reported here; Read has already reported it at index
    // 0.
    if (word == "<unk>" || word == "<UNK>") {
      saw_unk_ = true;
      return 0;
    }
    const WordIndex index = next_word_++;
    vocab_table_.Insert(VocabEntry{HashWord(word), index});
    if (enumerate) enumerate->Add(index, word);
    return index;
  }

  void SetUnigram(WordIndex index, float prob, float backoff) {
    tables_.unigrams[index].prob = prob;
    tables_.unigrams[index].backoff = backoff;
  }

  bool SawUnk() const { return saw_unk_; }
  ProbingVocabulary Vocabulary() const {
    ProbingVocabulary vocab(vocab_table_, next_word_);
    vocab.FinishSpecial();
    return vocab;
  }

  // Stores w[0..n-1] (oldest first). Marks its context as one, and makes
  // sure every suffix exists, inserting blanks computed by backing off.
  void AddNgram(const WordIndex *w, unsigned n, float prob, float backoff) {
    // suffix_key[i] = key of w[i..n-1]; context_key[i] = key of w[i..n-2].
    uint64_t suffix_key[kMaxOrder], context_key[kMaxOrder];
    // Keys grow to the left through ExtendKeyLeft: for w = {a, b, c}, suffix_key holds c, (b c),
    // (a b c) and context_key holds b, (a b).
    suffix_key[n - 1] = w[n - 1];
    for (unsigned i = n - 1; i > 0; --i) suffix_key[i - 1] = ExtendKeyLeft(suffix_key[i], w[i - 1]);
    context_key[n - 2] = w[n - 2];
    for (unsigned i = n - 2; i > 0; --i) context_key[i - 1] = ExtendKeyLeft(context_key[i], w[i - 1]);

    // The context is marked and the suffixes filled in before the n-gram is stored; a key that is
    // already present keeps its stored entry.
    ActivateContext(w, n, context_key[0]);
    FixSuffixes(w, n, suffix_key, context_key);

    if (n == order_) {
      ProbingTable<LongestEntry> &table = tables_.longest;
      if (!table.Find(suffix_key[0])) {
        CheckRoom(n, table.Buckets());
        // The longest order keeps only a probability, since no backoff follows it.
        table.Insert(LongestEntry{suffix_key[0], NegativeMagnitude(prob)});
      }
    } else {
      ProbingTable<MiddleEntry> &table = tables_.middle[n - 2];
      if (!table.Find(suffix_key[0])) {
        CheckRoom(n, table.Buckets());
        table.Insert(MiddleEntry{suffix_key[0], prob, backoff});
      }
    }
  }

  base::Model *Finish() {
    return new ProbingModel(ProbingSearch(tables_), Vocabulary(), std::shared_ptr<const void>(memory_));
  }

 private:
  void CheckRoom(unsigned n, uint64_t buckets) {
    // Linear probing needs an empty bucket to end every search.
    if (++used_[n] >= buckets) {
      throw FormatLoadException("The " + std::to_string(n) +
                                "-grams and the suffixes that had to be filled in for pruned longer n-grams do not "
                                "fit the hash table built for the count in the \\data\\ section");
    }
  }

  // The context of an n-gram must exist; a zero backoff on it becomes +0.0
  // so that states keep it.
  void ActivateContext(const WordIndex *w, unsigned n, uint64_t context_key) {
    float *backoff;
    // A bigram's context is a unigram, which is always in the array; for higher orders it is
    // looked up in the table one order below (a trigram's context is in middle[0]).
    if (n == 2) {
      backoff = &tables_.unigrams[w[0]].backoff;
    } else {
      MiddleEntry *context = tables_.middle[n - 3].FindMutable(context_key);
      if (!context) {
        throw FormatLoadException("The context of every " + std::to_string(n) + "-gram should appear as a " +
                                  std::to_string(n - 1) + "-gram");
      }
      backoff = &context->backoff;
    }
    if (IsNoExtensionBackoff(*backoff)) *backoff = 0.0f;
  }

  // Finds the longest stored suffix, marks it as extended to the left, and
  // inserts the missing longer suffixes with their backed-off probability.
  void FixSuffixes(const WordIndex *w, unsigned n, const uint64_t *suffix_key, const uint64_t *context_key) {
    // Suffix w[i..n-1] has order n - i and lives in middle[n - i - 2].
    unsigned found = n - 1;  // index of the first word of the longest stored suffix
    float prob;
    // Tries the suffixes from the longest (i = 1, order n - 1) down to order 2, and falls back to
    // the last word's unigram.
    for (unsigned i = 1; i + 1 < n; ++i) {
      MiddleEntry *entry = tables_.middle[n - i - 2].FindMutable(suffix_key[i]);
      if (entry) {
        found = i;
        prob = NegativeMagnitude(entry->prob);
        entry->prob = ClearSign(entry->prob);
        break;
      }
    }
    if (found == n - 1) {
      ProbBackoff &unigram = tables_.unigrams[w[n - 1]];
      prob = NegativeMagnitude(unigram.prob);
      unigram.prob = ClearSign(unigram.prob);
    }
    // For n = 4 and w = {a, b, c, d} where only "c d" is stored, found is 2 and i = 1 inserts "b c
    // d" with prob(c d) plus the backoff of "b c". If nothing is stored, "c d" gets unigram(d)
    // plus backoff(c) first. A missing context adds nothing.
    for (unsigned i = found; i-- > 1;) {
      // Back off through the context w[i..n-2], then store w[i..n-1]. That
      // context now extends to the blank, so states must keep it.
      float *context_backoff = nullptr;
      if (i == n - 2) {
        context_backoff = &tables_.unigrams[w[n - 2]].backoff;
      } else if (MiddleEntry *context = tables_.middle[n - i - 3].FindMutable(context_key[i])) {
        context_backoff = &context->backoff;
      }
      if (context_backoff) {
        prob += *context_backoff;
        if (IsNoExtensionBackoff(*context_backoff)) *context_backoff = 0.0f;
      }
      const unsigned blank_order = n - i;
      CheckRoom(blank_order, tables_.middle[blank_order - 2].Buckets());
      tables_.middle[blank_order - 2].Insert(MiddleEntry{suffix_key[i], ClearSign(prob), -0.0f});
    }
  }

  unsigned order_;
  std::shared_ptr<void> memory_;
  ProbingTable<VocabEntry> vocab_table_;
  ProbingTables tables_;
  std::vector<uint64_t> used_;
  // Starts at 1 because 0 belongs to the unknown word.
  WordIndex next_word_ = 1;
  bool saw_unk_ = false;
};

void CheckOrder(const std::vector<uint64_t> &counts) {
  // The builder's key arrays hold kMaxOrder entries, and its tables assume at least bigrams, so
  // order 2..kMaxOrder is required.
  if (counts.size() > kMaxOrder) {
    throw FormatLoadException("This model has order " + std::to_string(counts.size()) +
                              " but KenLM was compiled to support up to " + std::to_string(kMaxOrder) +
                              ".  If your build system supports changing KENLM_MAX_ORDER, change it there and "
                              "recompile.  With cmake:\n cmake -DKENLM_MAX_ORDER=10 ..\nWith Moses:\n bjam "
                              "--max-kenlm-order=10 -a\nOtherwise, edit lm/max_order.hh.");
  }
  if (counts.size() < 2) throw FormatLoadException("This ngram implementation assumes at least a bigram model.");
}

void MissingMarker(const char *word) {
  throw SpecialWordMissingException(std::string("The ARPA file is missing ") + word +
                                    " and the model is configured to reject these models.  Run build_binary -s to "
                                    "disable this check.");
}

class Loader {
 public:
  Loader(const char *file_name, const Config &config)
      : config_(config), messages_(config.messages), in_(file_name, config.show_progress ? config.messages : nullptr) {}

  base::Model *Load() {
    if (messages_ && config_.arpa_complain == Config::ALL) {
      *messages_ << "Loading the LM will be faster if you build a binary file.\n";
    }
    try {
      in_.Start();
      return Read();
    } catch (util::ErrnoException &) {
      throw;
    } catch (util::Exception &e) {
      e.AppendMessage(" Byte: " + std::to_string(in_.Offset()) + " (in " + in_.Name() + ", line " +
                      std::to_string(ErrorLine()) + ")");
      throw;
    }
  }

 private:
  base::Model *Read() {
    std::vector<uint64_t> counts;
    ReadArpaCounts(in_, counts);
    // Counts are checked before the builder sizes and allocates its tables.
    CheckOrder(counts);
    CheckCountsFit(counts);
    const unsigned order = static_cast<unsigned>(counts.size());
    ProbingBuilder builder(counts, config_.probing_multiplier);
    EnumerateVocab *enumerate = config_.enumerate_vocab;
    // Reported first, so the enumeration's index 0 is the unknown word.
    if (enumerate) enumerate->Add(0, "<unk>");

    ReadNgramHeader(in_, 1);
    for (uint64_t i = 0; i < counts[0]; ++i) {
      try {
        const float prob = ReadNgramProb(in_);
        const WordIndex index = builder.AddWord(in_.ReadToken(), enumerate);
        builder.SetUnigram(index, prob, ReadNgramBackoff(in_));
      } catch (util::Exception &e) {
        AppendWhere(e, 1);
        throw;
      }
    }
    if (!builder.SawUnk()) {
      if (messages_) {
        *messages_ << "The ARPA file is missing <unk>.  Substituting log10 probability "
                   << config_.unknown_missing_logprob << ".\n";
      }
      // +0.0 backoff: a state keeps the unknown word as context.
      builder.SetUnigram(0, config_.unknown_missing_logprob, 0.0f);
    }
    const ProbingVocabulary vocab = builder.Vocabulary();
    // Index gives 0 for a word it does not know, so a missing marker resolves to 0.
    if (vocab.Index("<s>") == 0) MissingMarker("<s>");
    if (vocab.Index("</s>") == 0) MissingMarker("</s>");

    WordIndex words[kMaxOrder];
    for (unsigned n = 2; n <= order; ++n) {
      ReadNgramHeader(in_, n);
      for (uint64_t i = 0; i < counts[n - 1]; ++i) {
        // The longest order has no backoff in the file, so it keeps -0.0.
        float prob, backoff = -0.0f;
        try {
          prob = ReadNgramProb(in_);
          for (unsigned k = 0; k < n; ++k) {
            const StringPiece word = in_.ReadToken();
            words[k] = vocab.Index(word);
            // A word that resolves to 0 without being spelled as the unknown word was never listed
            // among the unigrams.
            if (words[k] == 0 && word != "<unk>" && word != "<UNK>") {
              throw FormatLoadException("Word " + Excerpt(word) +
                                        " was not seen in the unigrams (which are supposed to list the entire "
                                        "vocabulary) but appears");
            }
          }
          if (n == order) {
            ReadLongestEnd(in_);
          } else {
            backoff = ReadNgramBackoff(in_);
          }
        } catch (util::Exception &e) {
          AppendWhere(e, n);
          throw;
        }
        // Set while AddNgram runs, because the line has already been consumed and an error there
        // belongs to it.
        line_done_ = true;
        builder.AddNgram(words, n, prob, backoff);
        line_done_ = false;
      }
    }
    ReadArpaEnd(in_);
    in_.FinishProgress();
    return builder.Finish();
  }

  // An n-gram line of order n takes at least 2n + 2 bytes; counts that a
  // plain file cannot hold are refused before tables are sized for them.
  void CheckCountsFit(const std::vector<uint64_t> &counts) const {
    // A size of 0 means unknown and skips the check. With 100 bytes, counts {10, 5} need 10·4 +
    // 5·6 = 70 and pass, while {10, 20} need 160 and throw; a count larger than the size fails
    // without multiplying.
    const uint64_t size = in_.KnownTextSize();
    if (!size) return;
    uint64_t needed = 0;
    for (std::size_t n = 1; n <= counts.size(); ++n) {
      if (counts[n - 1] > size) needed = size + 1;
      else needed += counts[n - 1] * (2 * n + 2);
      if (needed > size) {
        throw FormatLoadException("The counts in the \\data\\ section promise more n-grams than the " +
                                  std::to_string(size) + " bytes of the file can hold");
      }
    }
  }

  uint64_t ErrorLine() const {
    // After a consumed line the reader has moved on by one; otherwise its last line number is
    // used, or the current one when that is 0.
    if (line_done_) return in_.LineNumber() - 1;
    return in_.LastLineNumber() ? in_.LastLineNumber() : in_.LineNumber();
  }

  void AppendWhere(util::Exception &e, unsigned n) {
    e.AppendMessage(" in the " + std::to_string(n) + "-gram at byte " + std::to_string(in_.Offset()));
  }

  const Config &config_;
  std::ostream *messages_;
  FileReader in_;
  bool line_done_ = false;  // the fault is in the n-gram line just read
};

}  // namespace

// Returns a newly allocated model that the caller deletes, or throws what Load throws.
base::Model *LoadArpa(const char *file_name, const Config &config) {
  Loader loader(file_name, config);
  return loader.Load();
}

}  // namespace ngram
}  // namespace lm
