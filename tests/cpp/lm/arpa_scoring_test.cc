// Scores, states and vocabularies of models built from the project's own
// ARPA files, whose expected values were worked out by hand (every number is
// a short binary fraction, so float sums are exact).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lm/enumerate_vocab.h"
#include "lm/model_factory.h"
#include "lm/state.h"
#include "lm_test_files.h"

namespace {

using lm::ngram::State;

using Collector = lmtest::VocabCollector;

// Holds the loaded model with the messages and vocabulary its loading produced. It is allocated on
// the heap, so the collector that config.enumerate_vocab points at keeps its address while
// LoadVirtual fills it.
struct Loaded {
  std::unique_ptr<lm::base::Model> model;
  std::string messages;
  Collector vocab;
};

// Sends the load messages into a string stream and the vocabulary enumeration into the collector.
// The messages are copied out only after LoadVirtual returns, so the string holds everything
// written during loading.
std::unique_ptr<Loaded> Load(const std::string &path) {
  std::unique_ptr<Loaded> out(new Loaded);
  std::ostringstream messages;
  lm::ngram::Config config;
  config.messages = &messages;
  config.enumerate_vocab = &out->vocab;
  out->model.reset(lm::ngram::LoadVirtual(path.c_str(), config));
  out->messages = messages.str();
  return out;
}

// Parallel vectors with one entry per scored word: the log10 score, the length of the n-gram that
// matched, and the length of the state left behind.
struct Scored {
  std::vector<float> scores;
  std::vector<unsigned> ngram_lengths;
  std::vector<unsigned> state_lengths;
};

// Scores the words one after another from `start` (null context by default).
Scored ScoreWords(const lm::base::Model &model, const std::string &sentence, const void *start = nullptr) {
  Scored out;
  State state;
  // Only StateSize() bytes are copied, the part of State the model reads, from either the given
  // start state or the model's null context.
  std::memcpy(&state, start ? start : model.NullContextMemory(), model.StateSize());
  std::istringstream words(sentence);
  std::string word;
  while (words >> word) {
    State next;
    // Words missing from the vocabulary come back from Index as the not-found index (0 here), so
    // they are scored as the unknown word.
    const lm::base::FullScoreReturn r = model.BaseFullScore(&state, model.BaseVocabulary().Index(word), &next);
    out.scores.push_back(r.prob);
    out.ngram_lengths.push_back(r.ngram_length);
    out.state_lengths.push_back(next.length);
    // Carries the new context forward, so each word is scored after all the earlier ones.
    state = next;
  }
  return out;
}

// One expected sentence. Each vector has one entry per word of `words`, in the same layout as
// Scored.
struct Case {
  const char *words;
  std::vector<float> scores;
  std::vector<unsigned> ngram_lengths;
  std::vector<unsigned> state_lengths;
};

// Scores every case from the null context and prints the sentence with any mismatch, so a failure
// names the case that broke.
void ExpectCases(const lm::base::Model &model, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    const Scored got = ScoreWords(model, c.words);
    EXPECT_EQ(got.scores, c.scores) << c.words;
    EXPECT_EQ(got.ngram_lengths, c.ngram_lengths) << c.words;
    EXPECT_EQ(got.state_lengths, c.state_lengths) << c.words;
  }
}

TEST(ArpaScoring, BackoffChainsAndUnknownWords) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  const lm::base::Model &model = *loaded->model;
  EXPECT_EQ(model.Order(), 3);
  EXPECT_EQ(model.StateSize(), 44u);
  // In "a zzz b" the -1.25 is <unk>'s -1 plus a's backoff of -0.25. Because zzz leaves an empty
  // state, b is then scored as its bare unigram, -2.5, with an n-gram length of 1.
  ExpectCases(model, {
      // Trigram hit; "</s>" then backs off from "b c" (-0.125 + -0.5).
      {"a b c </s>", {-2, -0.25, -0.375, -0.625}, {1, 2, 3, 2}, {1, 2, 2, 0}},
      // Unknown word: "<unk>" plus the backoff of "a"; it ends the context.
      {"a zzz b", {-2, -1.25, -2.5}, {1, 1, 1}, {1, 0, 1}},
      // "<s>" from the null context is its unigram and starts a sentence.
      {"<s> a b", {-0.0f, -0.5, -0.0625}, {1, 2, 3}, {1, 2, 2}},
      // Two unused backoffs, shortest context first: -3 + -0.25 + -0.75.
      {"<s> a c", {-0.0f, -0.5, -4}, {1, 2, 1}, {1, 2, 1}},
      {"</s>", {-1.5}, {1}, {0}},
  });
  // lmplz writes 0 for "<s>"; the probing model answers -0.
  EXPECT_TRUE(std::signbit(ScoreWords(model, "<s>").scores[0]));
}

TEST(ArpaScoring, BeginSentenceStateHoldsSentenceStartAndItsBackoff) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  const lm::base::Model &model = *loaded->model;
  State bos;
  // The full sizeof(State) is copied, not just StateSize(), so the memcmp below also sees the
  // unused words and backoffs.
  std::memcpy(&bos, model.BeginSentenceMemory(), sizeof(State));
  EXPECT_EQ(bos.length, 1);
  EXPECT_EQ(bos.words[0], model.BaseVocabulary().BeginSentence());
  EXPECT_EQ(bos.backoff[0], -0.5f);
  State expected;
  // The expected state is zeroed first, so its unused slots and padding match a begin-sentence
  // state whose unused bytes are zero.
  std::memset(&expected, 0, sizeof(expected));
  expected.length = 1;
  // Index 1 is "<s>" in this file (see the vocabulary test).
  expected.words[0] = 1;
  expected.backoff[0] = -0.5f;
  EXPECT_EQ(std::memcmp(&bos, &expected, sizeof(State)), 0) << "unused bytes must be zero";
  const unsigned char zeros[sizeof(State)] = {};
  // The null context must be all zero bytes, which is the same as a length of 0 with nothing
  // stored.
  EXPECT_EQ(std::memcmp(model.NullContextMemory(), zeros, sizeof(State)), 0);

  // "<s> b" is not in the file, so b from the begin-sentence state is the unigram -2.5 plus <s>'s
  // backoff -0.5, which gives -3.
  EXPECT_EQ(ScoreWords(model, "b", model.BeginSentenceMemory()).scores, std::vector<float>({-3}));
  // Starting with "<s>" from the null context equals starting from the begin-sentence state.
  std::vector<float> after_s = ScoreWords(model, "<s> a b c").scores;
  // Drops the score of "<s>" itself so the remaining scores line up word for word with those from
  // the begin-sentence state.
  after_s.erase(after_s.begin());
  EXPECT_EQ(after_s, ScoreWords(model, "a b c", model.BeginSentenceMemory()).scores);
}

TEST(ArpaScoring, InputAndOutputStateMayBeTheSameBuffer) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  const lm::base::Model &model = *loaded->model;
  State state;
  // Writes the null context straight into the buffer that will serve as both input and output.
  model.NullContextWrite(&state);
  std::vector<float> scores;
  // The same `state` is passed as input and output, so the model must finish reading the context
  // before it writes the new one. The expected scores come from ScoreWords, which uses separate
  // buffers.
  for (const char *w : {"a", "b", "c", "</s>"})
    scores.push_back(model.BaseScore(&state, model.BaseVocabulary().Index(w), &state));
  EXPECT_EQ(scores, ScoreWords(model, "a b c </s>").scores);
}

TEST(ArpaScoring, VocabularyIndicesAndEnumeration) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  const lm::base::Vocabulary &vocab = loaded->model->BaseVocabulary();
  // Enumeration follows the order of the ARPA unigram section, and the indices handed out are 0 to
  // 5 in that order.
  EXPECT_EQ(loaded->vocab.words, std::vector<std::string>({"<unk>", "<s>", "</s>", "a", "b", "c"}));
  EXPECT_EQ(loaded->vocab.indices, std::vector<lm::WordIndex>({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(vocab.BeginSentence(), 1u);
  EXPECT_EQ(vocab.EndSentence(), 2u);
  EXPECT_EQ(vocab.NotFound(), 0u);
  EXPECT_EQ(vocab.Index("c"), 5u);
  EXPECT_EQ(vocab.Index(std::string("b")), 4u);
  EXPECT_EQ(vocab.Index(StringPiece("a")), 3u);
  // Lookup is exact and case-sensitive, with no trimming. Case variants, the empty string and a
  // trailing space all give 0, the same index "<unk>" itself has.
  for (const char *unknown : {"<unk>", "<UNK>", "A", "<S>", "", "a "}) EXPECT_EQ(vocab.Index(unknown), 0u) << unknown;
}

TEST(ArpaScoring, MissingUnknownWordGetsMinus100AndStaysInTheState) {
  auto loaded = Load(lmtest::DataPath("backoff3-nounk.arpa"));
  // The warning appears between the progress bar's ruler and its stars, so it is written while
  // loading is under way.
  EXPECT_NE(loaded->messages.find("--100\nThe ARPA file is missing <unk>.  Substituting log10 probability -100.\n*"),
            std::string::npos)
      << loaded->messages;
  EXPECT_EQ(loaded->vocab.words, std::vector<std::string>({"<unk>", "<s>", "</s>", "a", "b", "c"}));
  // In "a zzz" the -100.25 is the substituted -100 plus a's backoff -0.25. Unlike backoff3.arpa,
  // where an unknown word leaves an empty state, here it leaves a state of length 1.
  ExpectCases(*loaded->model, {
      {"zzz a", {-100, -2}, {1, 1}, {1, 1}},
      {"a zzz", {-2, -100.25}, {1, 1}, {1, 1}},
  });
}

TEST(ArpaScoring, PrunedSuffixesAreFilledInAsBlanks) {
  // sri-pruned4.arpa lacks "c d" and "b c d" although "a b c d" exists.
  auto loaded = Load(lmtest::DataPath("sri-pruned4.arpa"));
  EXPECT_EQ(loaded->model->Order(), 4);
  // Blank entries count as matches in ngram_lengths, so "b c d" reports length 3. Its -1.5 equals
  // the "c d" value because the kept "b c" has backoff 0. In every case d leaves an empty state.
  ExpectCases(*loaded->model, {
      // "b c" (backoff 0) is kept in the state: it is the context of the blank "b c d".
      {"b c d", {-2.5, -1, -1.5}, {1, 2, 3}, {1, 2, 0}},
      {"a b c d", {-2, -0.25, -0.375, -0.125}, {1, 2, 3, 4}, {1, 2, 3, 0}},
      // The blank "c d" = p(d) + backoff(c).
      {"c d", {-3, -1.5}, {1, 2}, {1, 0}},
      {"a d", {-2, -1.25}, {1, 1}, {1, 0}},
      {"<s> b c </s>", {-0.0f, -1, -0.125, -2}, {1, 2, 3, 1}, {1, 2, 2, 0}},
      {"a b </s>", {-2, -0.25, -0.25}, {1, 2, 3}, {1, 2, 0}},
  });
}

// Variants of one file that must load to the same model.
TEST(ArpaScoring, CompressionAndTextVariantsLoadTheSameModel) {
  const std::string text = lmtest::ReadFile(lmtest::DataPath("backoff3.arpa"));
  // Builds a CRLF copy by putting '\r' before every '\n'.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string unk_late = text;
  // Removes the 11-character <unk> unigram line and puts it back in uppercase before c's line. The
  // enumerated vocabulary must still equal the reference's, so the reader takes "<UNK>" found late
  // as the unknown word.
  unk_late.erase(unk_late.find("-1\t<unk>\t0\n"), 11);
  unk_late.insert(unk_late.find("-3\tc"), "-1\t<UNK>\t0\n");
  // The split point is a byte count, so it can fall inside a line. The two compressed members or
  // streams must be joined before parsing.
  const std::string half = text.substr(0, text.size() / 2);
  const struct {
    const char *name;
    std::string bytes;
  } variants[] = {
      {"crlf.arpa", crlf},
      {"gzip.arpa", lmtest::Gzip(text)},  // detected by content, not by name
      {"bzip2.txt", lmtest::Bzip2(text)},
      {"members.gz", lmtest::Gzip(half) + lmtest::Gzip(text.substr(half.size()))},
      {"streams.bz2", lmtest::Bzip2(half) + lmtest::Bzip2(text.substr(half.size()))},
      {"comment.arpa", "# made by hand\n\n" + text},
      {"no-final-newline.arpa", text.substr(0, text.size() - 1)},
      {"unk-late.arpa", unk_late},
      {"blank-lines.arpa", [&] {
         std::string s = text;
         // Turns every "\n\n" into "\n\n\n". The search resumes at p + 3, just past the three
         // newlines, so an inserted newline is never matched again.
         for (std::size_t p = s.find("\n\n"); p != std::string::npos; p = s.find("\n\n", p + 3)) s.insert(p, "\n");
         return s;
       }()},
  };
  // Each variant is compared with this model instead of fixed numbers.
  auto reference = Load(lmtest::DataPath("backoff3.arpa"));
  // These sentences cover a trigram hit, an unknown word, a sentence start and an end of sentence
  // followed by more words.
  const char *sentences[] = {"a b c </s>", "a zzz b", "<s> a c", "c </s> a"};
  for (const auto &v : variants) {
    // The file names differ from the content on purpose, so compressed data under an .arpa or .txt
    // name shows that the format is detected from the bytes.
    auto loaded = Load(lmtest::WriteFile(v.name, v.bytes));
    EXPECT_EQ(loaded->vocab.words, reference->vocab.words) << v.name;
    for (const char *s : sentences) {
      const Scored got = ScoreWords(*loaded->model, s), want = ScoreWords(*reference->model, s);
      EXPECT_EQ(got.scores, want.scores) << v.name << ": " << s;
      EXPECT_EQ(got.state_lengths, want.state_lengths) << v.name << ": " << s;
    }
  }
}

TEST(ArpaScoring, DuplicateUnigramGetsTwoIndicesAndLookupsFindTheFirst) {
  std::string text = lmtest::ReadFile(lmtest::DataPath("backoff3.arpa"));
  // The header count must grow with the extra entry. 9 is the length of "ngram 1=6".
  text.replace(text.find("ngram 1=6"), 9, "ngram 1=7");
  // The second "a" goes before c, which moves c from index 5 to 6.
  text.insert(text.find("-3\tc"), "-2.75\ta\t-0.25\n");
  text.replace(text.find("ngram 2=5"), 9, "ngram 2=6");
  text.insert(text.find("-0.75\ta </s>"), "-0.25\ta b\t0\n");  // duplicate bigram, accepted
  auto loaded = Load(lmtest::WriteFile("duplicates.arpa", text));
  // Each unigram line gets its own index, duplicates included.
  EXPECT_EQ(loaded->vocab.words, std::vector<std::string>({"<unk>", "<s>", "</s>", "a", "b", "a", "c"}));
  EXPECT_EQ(loaded->model->BaseVocabulary().Index("a"), 3u);
  EXPECT_EQ(loaded->model->BaseVocabulary().Index("c"), 6u);
  // The scores equal those of the unmodified file, so Index("a") = 3 selects the first entry's -2,
  // not the duplicate's -2.75.
  EXPECT_EQ(ScoreWords(*loaded->model, "a b c </s>").scores, std::vector<float>({-2, -0.25, -0.375, -0.625}));
}

TEST(ArpaScoring, LoadingWritesTheBannerAndProgressBarOnly) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  // backoff3.arpa has <unk>, so only the text-format banner, the path, the 100-column ruler and
  // 100 stars are expected, with no warnings.
  EXPECT_EQ(loaded->messages, "Loading the LM will be faster if you build a binary file.\nReading " +
                                  lmtest::DataPath("backoff3.arpa") +
                                  "\n----5---10---15---20---25---30---35---40---45---50---55---60---65---70---75---80---"
                                  "85---90---95--100\n" +
                                  std::string(100, '*') + "\n");
}

TEST(ArpaScoring, QuietConfigWritesNothing) {
  std::ostringstream messages;
  lm::ngram::Config config;
  config.messages = &messages;
  // Both the progress bar and ARPA complaints must be off for the stream to stay empty.
  config.show_progress = false;
  config.arpa_complain = lm::ngram::Config::NONE;
  std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(lmtest::DataPath("backoff3.arpa").c_str(), config));
  EXPECT_EQ(messages.str(), "");
  // With no message stream, progress shown and every complaint enabled, loading a file that lacks
  // <unk> must still succeed.
  config.messages = nullptr;
  config.show_progress = true;
  config.arpa_complain = lm::ngram::Config::ALL;
  model.reset(lm::ngram::LoadVirtual(lmtest::DataPath("backoff3-nounk.arpa").c_str(), config));
  EXPECT_EQ(model->Order(), 3);
}

TEST(ArpaScoring, OutOfRangeWordIndexScoresAsUnknown) {
  auto loaded = Load(lmtest::DataPath("backoff3.arpa"));
  const lm::base::Model &model = *loaded->model;
  State out;
  // An index far past the six words scores -1, <unk>'s unigram, and leaves an empty state.
  EXPECT_EQ(model.BaseScore(model.NullContextMemory(), 1000000, &out), -1.0f);
  EXPECT_EQ(out.length, 0);
  // A state claiming more context than the order allows is clamped, not overrun.
  State odd;
  std::memcpy(&odd, model.BeginSentenceMemory(), sizeof(State));
  // 200 is far above order 3, and the stored words beyond the first are zero from the
  // begin-sentence state.
  odd.length = 200;
  EXPECT_TRUE(std::isfinite(model.BaseScore(&odd, 3, &out)));
}

}  // namespace
