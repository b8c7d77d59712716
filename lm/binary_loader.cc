/*
 * Loads a binary model by mapping the whole file, checking its magic and header, and then
 * dispatching on the stored model type to a probing or trie loader. The mapping and the trie
 * section index live in one shared BinaryMemory object. The finished model holds that object, so
 * the model's views stay valid for as long as the model exists. When the file has vocabulary
 * strings, they are read and passed to the caller's enumerate_vocab before the model is built.
 */
#include "lm/binary_loader.h"

#include <memory>
#include <string>
#include <utility>

#include "lm/binary_errors.h"
#include "lm/binary_header.h"
#include "lm/binary_mapped_file.h"
#include "lm/binary_probing.h"
#include "lm/binary_vocab_strings.h"
#include "lm/config.h"
#include "lm/probing_model.h"
#include "lm/trie_search.h"
#include "lm/trie_store.h"

namespace lm {
namespace ngram {
namespace {

// What a model's views point into, kept alive by the model: the mapping and,
// for tries, the located sections (probing views need only the mapping).
struct BinaryMemory {
  explicit BinaryMemory(const std::string &file) : mapped(file) {}
  MappedFile mapped;
  // Filled only by LoadTrie. Probing loads leave it default-constructed.
  TrieStore store;
};

// Tables is ProbingTables (type 0) or RestProbingTables (type 1).
template <class Tables>
base::Model *LoadProbing(std::shared_ptr<BinaryMemory> memory, const BinaryHeader &header, const Config &config) {
  typedef BasicProbingSearch<Tables> Search;
  const MappedFile &mapped = memory->mapped;
  // Finds the tables inside the mapping at offsets derived from the header. The layout also gives
  // where the vocabulary strings start.
  const BasicProbingLayout<Tables> layout =
      LocateProbing<Tables>(mapped.data(), mapped.size(), header, mapped.name());
  if (header.has_vocabulary)
    ReadVocabularyStrings(mapped.data(), mapped.size(), layout.strings_offset, layout.vocabulary_size,
                          config.enumerate_vocab, mapped.name());
  return new BackoffModel<Search, ProbingVocabulary>(Search(layout.tables), layout.vocabulary, std::move(memory));
}

base::Model *LoadTrie(std::shared_ptr<BinaryMemory> memory, const BinaryHeader &header, const Config &config) {
  const MappedFile &mapped = memory->mapped;
  const uint64_t strings_offset = memory->store.Load(mapped.data(), mapped.size(), header, mapped.name());
  if (header.has_vocabulary)
    ReadVocabularyStrings(mapped.data(), mapped.size(), strings_offset, memory->store.Vocabulary().Count() + 1,
                          config.enumerate_vocab, mapped.name());
  // The pointer stays valid after memory is moved into the model, because moving the shared_ptr
  // does not move the BinaryMemory it owns.
  const TrieStore *store = &memory->store;
  return new TrieModel(TrieSearch(store), TrieVocabulary(&store->Vocabulary()), std::move(memory));
}

}  // namespace

bool IsBinaryFile(const char *file) {
  uint8_t prefix[kBinarySanitySize];
  uint64_t file_size = 0;
  // Reads at most 88 bytes plus the total file size. For short files, got is smaller than the
  // buffer, and MatchBinaryMagic handles that case.
  const std::size_t got = ReadFilePrefix(file, prefix, sizeof(prefix), file_size);
  return MatchBinaryMagic(prefix, got, file_size, file);
}

base::Model *LoadBinary(const char *file, const Config &config) {
  // The whole file is mapped first, and every later check reads from this mapping.
  auto memory = std::make_shared<BinaryMemory>(file);
  const MappedFile &mapped = memory->mapped;
  // Offers the check min(size, 88) bytes, the same amount IsBinaryFile reads. A false result, for
  // example on ARPA text, becomes an error because this path accepts only binaries.
  if (!MatchBinaryMagic(mapped.data(), mapped.size() < kBinarySanitySize ? mapped.size() : kBinarySanitySize,
                        mapped.size(), file))
    ThrowBinaryFormat(file, "Not a binary model file: the first bytes are not the binary format's magic");
  const BinaryHeader header = ParseBinaryHeader(mapped.data(), mapped.size(), file);
  // This is checked before any table is located, so a caller that wants every word fails early on
  // a file without strings.
  if (config.enumerate_vocab && !header.has_vocabulary)
    ThrowBinaryFormat(file, "The decoder requested all the vocabulary strings, but this binary file does not "
                            "have them.  You may need to rebuild the binary file with an updated version of "
                            "build_binary.");
  // The model type the caller asked for does not matter: the file decides.
  if (header.IsTrie()) return LoadTrie(std::move(memory), header, config);
  if (header.model_type == kBinaryRestProbing)
    return LoadProbing<RestProbingTables>(std::move(memory), header, config);
  return LoadProbing<ProbingTables>(std::move(memory), header, config);
}

}  // namespace ngram
}  // namespace lm
