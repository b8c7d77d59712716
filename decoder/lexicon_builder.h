// build_lexicon: the lexicon automaton of a vocabulary, built minimal from the
// start. The words are spelled as add_word_to_dictionary spells them, put in a
// prefix tree numbered breadth-first, and equivalent tree nodes are merged
// bottom-up through a register. States, their numbers, arc order and final
// states come out exactly as epsilon removal, determinisation and minimisation
// of one chain per word would leave them, at a small fraction of the time and
// memory.
//
// Memory: the prefix tree has a node per distinct prefix of the spelled
// words, up to one per letter, and while it runs the build keeps up to about
// 10 bytes per spelled letter beside the automaton it returns: 4 for the
// spelled label, then per tree node 6 (label, finality, child count) and 4
// for its class. With short words that share their beginnings that is of the
// order of the automaton itself; with long words it is the peak: 1 M words of
// 100 letters that end alike take 1 GB for an automaton of 286 k states.
//
// Threads: no shared state; any thread may build.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/vector-fst.h>

// The acceptor of every word of vocabulary that can be spelled through
// char_map (a single space, and the closing label when add_space is set, as
// space_fst_label; 0 there is an epsilon and left out). char_map's labels are
// positive, as the Scorer's are. *spelled_words gets
// the number of words spelled, repeats included. No states when none is.
std::unique_ptr<fst::StdVectorFst> build_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words);

// For tests and measurements: the same build with the register's hash
// weakened, so that the equivalence test alone has to tell apart the nodes
// the hash no longer does (without_finality: a final node and a node that is
// not; constant: every pair of nodes met, for small vocabularies only), and
// with counts of the register's work.
namespace lexicon_builder_testing {

enum class SignatureHash { full, without_finality, constant };

struct RegisterStats {
  size_t lookups = 0;        // one per tree node
  size_t probes = 0;         // occupied slots visited, over all lookups
  size_t longest_chain = 0;  // the most occupied slots one lookup visited
  size_t slots = 0;          // the table's final size
  size_t classes = 0;        // the automaton's states
};

std::unique_ptr<fst::StdVectorFst> build_lexicon(
    const std::vector<std::string> &vocabulary,
    const std::unordered_map<std::string, int> &char_map, bool add_space, int space_fst_label,
    size_t *spelled_words, SignatureHash hash, RegisterStats *stats = nullptr);

}  // namespace lexicon_builder_testing
