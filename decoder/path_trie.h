// PathTrie: one node of the prefix tree that holds the beam of the CTC prefix
// beam search. A path from a root to a node is one hypothesis.
//
// Ownership: a node owns its children. Roots belong to their creator (the
// caller); nothing in the search deletes a root. Lexicon copies and their step
// tables attached to a root at stream starts are owned by that root and
// outlive every node that points at them. A node steps through the lexicon by
// its step table when it has one, else by a matcher. A matcher is shared by
// the node it was set on and the nodes created below it without a table;
// nodes created under a table hold none. set_dictionary drops the table, and
// the matcher too unless the node already walks the automaton given; a node
// left with neither makes its own over its automaton at its first step.
//
// Threads: a tree is used by one thread at a time (get_path_trie repositions
// the matchers its nodes share, and may make one). Different trees may be
// used concurrently.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fst/fstlib.h>

class LexiconSteps;

// Log zero of the search: the most negative finite float.
inline constexpr float num_min = -std::numeric_limits<float>::max();

// log(exp(x) + exp(y)) in the precision of T; num_min stands for log zero.
template <typename T>
T log_sum_exp(const T &x, const T &y) {
  static const T num_min = -std::numeric_limits<T>::max();
  if (x <= num_min) return y;
  if (y <= num_min) return x;
  T xmax = std::max(x, y);
  return std::log(std::exp(x - xmax) + std::exp(y - xmax)) + xmax;
}

class PathTrie {
 public:
  using Matcher = fst::SortedMatcher<fst::StdVectorFst>;

  PathTrie();
  ~PathTrie();
  // Nodes come and go by the hundred every frame; each thread recycles them
  // (and their child lists) through its own pool. Looking the pool up costs a
  // thread-local access, so the search takes it once per call (thread_pool)
  // and passes it to the overloads below; null means no recycling.
  struct NodePool;
  static NodePool *thread_pool();
  static void *operator new(size_t size);
  static void operator delete(void *memory, size_t size) noexcept;
  PathTrie(const PathTrie &) = delete;
  PathTrie &operator=(const PathTrie &) = delete;

  // Child for new_char, created or revived as needed; null when the lexicon
  // refuses the label after this prefix.
  PathTrie *get_path_trie(int new_char, bool reset = true);
  // pool: the calling thread's thread_pool().
  PathTrie *get_path_trie(int new_char, bool reset, NodePool *pool);

  // Labels from this node up to the root (or to a node labelled stop, or until
  // output holds max_steps labels), oldest first. Returns where the walk stopped.
  PathTrie *get_path_vec(std::vector<int> &output);
  PathTrie *get_path_vec(std::vector<int> &output, int stop,
                         size_t max_steps = std::numeric_limits<size_t>::max());

  // Completes the current frame for every live node and gathers them in pre-order.
  void iterate_to_vec(std::vector<PathTrie *> &nodes);
  // Gathers every live node in pre-order without changing anything.
  void iterate_to_vec_only(std::vector<PathTrie *> &nodes);

  // Puts the node at the automaton's start; see above for what it keeps.
  void set_dictionary(fst::StdVectorFst *dictionary);
  // The matcher must read the automaton the node walks, so it comes after
  // set_dictionary (which drops one held for another automaton).
  void set_matcher(std::shared_ptr<Matcher> matcher);
  // The step table of the automaton set_dictionary attached (the matcher
  // stays for trees without one); the root keeps it alive. Nodes created
  // under it get no share of the matcher.
  void set_lexicon_steps(std::shared_ptr<const LexiconSteps> steps);

  bool is_empty() { return root_character == character; }

  // Takes the node out of the beam; deletes it (and its childless ancestors
  // that left the beam) when it has no children. A root is never deleted.
  void remove();
  // pool: the calling thread's thread_pool(). When deleted is given, the
  // nodes deleted are appended to it, this node first and then each ancestor
  // in the cascade (addresses only: they are freed); a node that keeps
  // children, and a root, is never in it. Each is recorded before it is
  // unlinked, so an allocation failure of the record leaves that node and
  // its ancestors in the tree, unrecorded.
  void remove(NodePool *pool, std::vector<const PathTrie *> *deleted = nullptr);

  // Hands a lexicon copy to this root's tree; it lives until the root dies.
  void adopt_dictionary(std::unique_ptr<fst::StdVectorFst> dictionary);

  // Kept on a root: the largest label id its tree has held (-1 while it has
  // held none), so a chunk with a scorer whose alphabet lacks it is refused
  // before decoding, and whether it has held a negative one, which no chunk
  // accepts. Both only grow. note_label takes the label of a node that is now
  // in the tree, nothing else: every negative value counts as a planted label
  // (-1 too, which would read as a root), so "no label" is never passed. The
  // decoder notes each label as a node for it enters the tree, and the
  // binding's get_path_trie and label setter note theirs; get_path_trie itself
  // does not (it would have to walk to the root), so C++ code that grows a
  // tree by hand notes its labels here.
  int largest_label() const { return largest_label_; }
  bool held_negative_label() const { return held_negative_label_; }
  void note_label(int label) {
    if (label < 0) held_negative_label_ = true;
    largest_label_ = std::max(largest_label_, label);
  }

  // Read-only views for tests and the binding.
  bool live() const { return is_live; }
  size_t child_count() const { return child_list.size(); }
  const std::vector<std::pair<int, PathTrie *>> &children() const { return child_list; }
  int lexicon_state() const { return fst_state; }
  // Nodes in the subtree, this one included, live or not (for diagnostics).
  size_t subtree_size();

  float log_prob_b_prev;
  float log_prob_nb_prev;
  float log_prob_b_cur;
  float log_prob_nb_cur;
  float score;
  float approx_ctc;
  int character;
  PathTrie *parent;

 private:
  // Calls visit on every live node of the subtree in pre-order. Runs of nodes
  // that are out of the beam and have a single child are jumped over through
  // chain_end, so a frame costs in proportion to the beam, not to the length
  // of the hypotheses; no recursion, no allocation in steady state.
  template <class Visit>
  void walk_live(Visit visit);
  // The first node at or below node that is live or has other than one child.
  static PathTrie *skip_chain(PathTrie *node);
  // A node's cached chain end is valid only while nothing about the node
  // changes; every change of its liveness or children forgets it.
  void forget_chain() { chain_end = nullptr; }
  // Accepting a label from the lexicon state `state`: its next state, or -1.
  int lexicon_next_state(int state, int new_char);
  bool lexicon_final(int state) const;
  int lexicon_start() const;
  // lexicon_next_state without a step table; out of line, so that stepping by
  // a table keeps a short path. Makes the node's matcher when it has none.
  __attribute__((noinline)) int matcher_next_state(int state, int new_char);
  PathTrie *add_child(int new_char, NodePool *pool);
  // Deletes the subtree below this node and gives up the child list's storage.
  void release_children(NodePool *pool);
  // Deletes node and its subtree into pool.
  static void destroy(PathTrie *node, NodePool *pool);

  int root_character;
  bool is_live;
  bool uses_dictionary;
  bool held_negative_label_ = false;  // fills padding, as largest_label_ does
  std::vector<std::pair<int, PathTrie *>> child_list;
  // Bit l set: a child labelled l (0..62) is in child_list; bit 63: some child
  // has a label outside that range. Most labels are no child, and this says
  // so without scanning the list.
  uint64_t child_labels;
  fst::StdVectorFst *dictionary;
  int fst_state;
  int largest_label_ = -1;  // fills padding: costs a node nothing
  std::shared_ptr<Matcher> matcher;  // empty under a step table
  const LexiconSteps *lexicon_steps;  // null: step through the matcher
  // Where a run of single-child nodes out of the beam starting here ends.
  // Such a run is frozen while its top exists: only live nodes gain children
  // or revive children, and deleting its end would delete the whole run.
  PathTrie *chain_end;
  // Lexicon copies (and their step tables) attached to this root at stream
  // starts; the destructor releases the nodes and the matcher that point into
  // them first.
  struct OwnedLexicon {
    std::unique_ptr<fst::StdVectorFst> dictionary;
    std::shared_ptr<const LexiconSteps> steps;
  };
  std::vector<OwnedLexicon> owned_dictionaries_;
};
