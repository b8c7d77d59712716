#include "path_trie.h"

#include <algorithm>

#include "lexicon_steps.h"

namespace {

inline uint64_t label_bit(int label) {
  return label >= 0 && label < 63 ? uint64_t{1} << label : uint64_t{1} << 63;
}

// Freed nodes of this thread, linked through their own storage so that
// recycling never allocates. Bounded, and released when the thread ends (the
// batch workers end with every call). Off under AddressSanitizer, which must
// see every use after free.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_NO_NODE_POOL
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VANTREL_NO_NODE_POOL)
constexpr size_t kPooledNodes = 0;
constexpr size_t kStashedChildLists = 0;
#else
constexpr size_t kPooledNodes = 1 << 15;
constexpr size_t kStashedChildLists = 1 << 12;
#endif
constexpr size_t kStashedChildListCapacity = 64;

struct FreeNode {
  FreeNode *next;
};

// Child lists of deleted nodes, empty but with their storage, for the next
// nodes that get children: most nodes live one frame, and a prefix in the
// beam grows a list for every candidate label. Long lists (a root's, under a
// large alphabet) are not kept.
using ChildList = std::vector<std::pair<int, PathTrie *>>;

// Set once the thread's pool is gone: nodes deleted during thread exit after
// that go straight to the heap. Trivial, so readable at any time.
thread_local bool node_pool_gone = false;

}  // namespace

struct PathTrie::NodePool {
  FreeNode *free_nodes = nullptr;
  size_t free_count = 0;
  std::vector<ChildList> child_lists;
  ~NodePool() {
    node_pool_gone = true;
    while (free_nodes != nullptr) {
      FreeNode *next = free_nodes->next;
      ::operator delete(free_nodes);
      free_nodes = next;
    }
  }
};

namespace {

using NodePool = PathTrie::NodePool;

thread_local NodePool node_pool;

void *allocate_node(NodePool *pool) {
  if (pool != nullptr && pool->free_nodes != nullptr) {
    FreeNode *node = pool->free_nodes;
    pool->free_nodes = node->next;
    --pool->free_count;
    return node;
  }
  return ::operator new(sizeof(PathTrie));
}

void free_node(void *memory, NodePool *pool) {
  if (pool != nullptr && pool->free_count < kPooledNodes) {
    auto *node = static_cast<FreeNode *>(memory);
    node->next = pool->free_nodes;
    pool->free_nodes = node;
    ++pool->free_count;
    return;
  }
  ::operator delete(memory);
}

// Leaves list without storage either way.
void stash_child_list(ChildList &list, NodePool *pool) {
  if (list.capacity() == 0) return;
  if (pool == nullptr || list.capacity() > kStashedChildListCapacity ||
      pool->child_lists.size() >= kStashedChildLists) {
    ChildList().swap(list);
    return;
  }
  list.clear();
  pool->child_lists.push_back(std::move(list));
}

void unstash_child_list(ChildList &list, NodePool *pool) {
  if (pool == nullptr || pool->child_lists.empty()) {
    list.reserve(4);
    return;
  }
  list.swap(pool->child_lists.back());
  pool->child_lists.pop_back();
}

// (node, next child to enter) of walk_live; reused across frames and calls of
// a thread. Out of line on purpose: the caller keeps the address, where the
// compiler would redo an inlined thread-local access (in a shared library a
// call each time) at every use.
using WalkStack = std::vector<std::pair<PathTrie *, size_t>>;
__attribute__((noinline)) WalkStack &thread_walk_stack() {
  thread_local WalkStack stack;
  return stack;
}

}  // namespace

PathTrie::NodePool *PathTrie::thread_pool() { return node_pool_gone ? nullptr : &node_pool; }

void *PathTrie::operator new(size_t size) {
  if (size == sizeof(PathTrie)) return allocate_node(thread_pool());
  return ::operator new(size);
}

void PathTrie::operator delete(void *memory, size_t size) noexcept {
  if (memory == nullptr) return;
  if (size == sizeof(PathTrie)) {
    free_node(memory, thread_pool());
    return;
  }
  ::operator delete(memory);
}

PathTrie::PathTrie()
    : log_prob_b_prev(num_min),
      log_prob_nb_prev(num_min),
      log_prob_b_cur(num_min),
      log_prob_nb_cur(num_min),
      score(num_min),
      approx_ctc(0.0f),
      character(-1),
      parent(nullptr),
      root_character(-1),
      is_live(true),
      uses_dictionary(false),
      child_labels(0),
      dictionary(nullptr),
      fst_state(0),
      lexicon_steps(nullptr),
      chain_end(nullptr) {}

PathTrie::~PathTrie() {
  // Nodes the search releases arrive here without children or list storage
  // (destroy); only other deletions look up the thread's pool.
  if (child_list.capacity() != 0) release_children(thread_pool());
  matcher.reset();
}

void PathTrie::release_children(NodePool *pool) {
  // Post-order deletion with an explicit stack: a recursive destructor could
  // overflow the stack on very long hypotheses.
  if (!child_list.empty()) {
    std::vector<PathTrie *> pending;
    for (auto &child : child_list) pending.push_back(child.second);
    child_list.clear();
    while (!pending.empty()) {
      PathTrie *node = pending.back();
      if (node->child_list.empty()) {
        pending.pop_back();
        destroy(node, pool);
      } else {
        for (auto &child : node->child_list) pending.push_back(child.second);
        node->child_list.clear();
      }
    }
  }
  stash_child_list(child_list, pool);
}

void PathTrie::destroy(PathTrie *node, NodePool *pool) {
  node->release_children(pool);
  node->~PathTrie();
  free_node(node, pool);
}

PathTrie *PathTrie::add_child(int new_char, NodePool *pool) {
  if (child_list.capacity() == 0) unstash_child_list(child_list, pool);
  void *memory = allocate_node(pool);
  try {
    child_list.emplace_back(new_char, nullptr);
  } catch (...) {
    free_node(memory, pool);
    throw;
  }
  auto *child = ::new (memory) PathTrie();
  child->character = new_char;
  child->parent = this;
  child_list.back().second = child;
  child_labels |= label_bit(new_char);
  forget_chain();
  return child;
}

int PathTrie::lexicon_next_state(int state, int new_char) {
  // An automaton without states (no vocabulary word could be spelled) has no
  // start state: nothing is accepted and the matcher is never positioned.
  if (state == fst::kNoStateId || new_char == std::numeric_limits<int>::max()) {
    return fst::kNoStateId;  // no automaton label is id + 1 past the int range
  }
  if (lexicon_steps != nullptr) return lexicon_steps->next(state, new_char);
  return matcher_next_state(state, new_char);
}

int PathTrie::matcher_next_state(int state, int new_char) {
  if (matcher == nullptr) matcher = std::make_shared<Matcher>(*dictionary, fst::MATCH_INPUT);
  matcher->SetState(state);
  if (!matcher->Find(new_char + 1)) return fst::kNoStateId;
  return matcher->Value().nextstate;
}

bool PathTrie::lexicon_final(int state) const {
  if (lexicon_steps != nullptr) return lexicon_steps->is_final(state);
  return dictionary->Final(state) != fst::TropicalWeight::Zero();
}

int PathTrie::lexicon_start() const {
  return lexicon_steps != nullptr ? lexicon_steps->start() : dictionary->Start();
}

PathTrie *PathTrie::get_path_trie(int new_char, bool reset) {
  return get_path_trie(new_char, reset, thread_pool());
}

PathTrie *PathTrie::get_path_trie(int new_char, bool reset, NodePool *pool) {
  // The search only extends live prefixes. Anything else may change a run of
  // nodes that ancestors have cached as a chain, so they forget theirs.
  if (!is_live) {
    for (PathTrie *node = this; node != nullptr; node = node->parent) node->forget_chain();
  }
  if ((child_labels & label_bit(new_char)) != 0) {
    for (auto &entry : child_list) {
      if (entry.first == new_char) {
        PathTrie *child = entry.second;
        if (!child->is_live) {
          child->is_live = true;
          child->forget_chain();
          child->log_prob_b_prev = num_min;
          child->log_prob_nb_prev = num_min;
          child->log_prob_b_cur = num_min;
          child->log_prob_nb_cur = num_min;
        }
        return child;
      }
    }
  }
  if (!uses_dictionary) return add_child(new_char, pool);

  int next = lexicon_next_state(fst_state, new_char);
  if (next == fst::kNoStateId && fst_state != fst::kNoStateId && reset &&
      lexicon_final(fst_state)) {
    // A completed word: the next word starts from the lexicon's start, and the
    // label that was just refused may well begin it.
    fst_state = lexicon_start();
    next = lexicon_next_state(fst_state, new_char);
  }
  if (next == fst::kNoStateId) return nullptr;

  PathTrie *child = add_child(new_char, pool);
  child->dictionary = dictionary;
  child->uses_dictionary = true;
  // A node with a step table never positions the matcher, so only trees
  // without one pay for a share of it (an atomic increment per new node).
  if (lexicon_steps == nullptr) child->matcher = matcher;
  child->lexicon_steps = lexicon_steps;
  child->fst_state = next;
  return child;
}

PathTrie *PathTrie::get_path_vec(std::vector<int> &output) {
  return get_path_vec(output, root_character);
}

PathTrie *PathTrie::get_path_vec(std::vector<int> &output, int stop, size_t max_steps) {
  PathTrie *node = this;
  // A node without a parent ends the walk whatever its label says: a root
  // relabelled from outside must not send the walk past the tree.
  while (node->character != stop && node->character != node->root_character &&
         output.size() != max_steps && node->parent != nullptr) {
    output.push_back(node->character);
    node = node->parent;
  }
  std::reverse(output.begin(), output.end());
  return node;
}

PathTrie *PathTrie::skip_chain(PathTrie *node) {
  if (node->is_live || node->child_list.size() != 1) return node;
  PathTrie *end = node->chain_end != nullptr ? node->chain_end : node->child_list.front().second;
  while (!end->is_live && end->child_list.size() == 1) {
    end = end->chain_end != nullptr ? end->chain_end : end->child_list.front().second;
  }
  node->chain_end = end;
  return end;
}

template <class Visit>
void PathTrie::walk_live(Visit visit) {
  WalkStack &stack = thread_walk_stack();
  stack.clear();
  if (is_live) visit(this);
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    auto &top = stack.back();
    if (top.second == top.first->child_list.size()) {
      stack.pop_back();
      continue;
    }
    PathTrie *child = skip_chain(top.first->child_list[top.second++].second);
    if (child->is_live) visit(child);
    stack.emplace_back(child, 0);
  }
}

void PathTrie::iterate_to_vec(std::vector<PathTrie *> &nodes) {
  walk_live([&nodes](PathTrie *node) {
    node->log_prob_b_prev = node->log_prob_b_cur;
    node->log_prob_nb_prev = node->log_prob_nb_cur;
    node->log_prob_b_cur = num_min;
    node->log_prob_nb_cur = num_min;
    node->score = log_sum_exp(node->log_prob_b_prev, node->log_prob_nb_prev);
    nodes.push_back(node);
  });
}

void PathTrie::iterate_to_vec_only(std::vector<PathTrie *> &nodes) {
  walk_live([&nodes](PathTrie *node) { nodes.push_back(node); });
}

size_t PathTrie::subtree_size() {
  size_t count = 0;
  std::vector<PathTrie *> pending{this};
  while (!pending.empty()) {
    PathTrie *node = pending.back();
    pending.pop_back();
    ++count;
    for (auto &child : node->child_list) pending.push_back(child.second);
  }
  return count;
}

void PathTrie::set_dictionary(fst::StdVectorFst *dictionary_in) {
  // The matcher reads the automaton the node walked so far: stepping another
  // one's states through it goes wrong or out of bounds. Without it the node
  // makes its own at its first step.
  if (dictionary_in != dictionary) matcher.reset();
  dictionary = dictionary_in;
  fst_state = dictionary->Start();
  uses_dictionary = true;
  lexicon_steps = nullptr;  // it belonged to the previous automaton
}

void PathTrie::set_matcher(std::shared_ptr<Matcher> matcher_in) {
  matcher = std::move(matcher_in);
}

void PathTrie::set_lexicon_steps(std::shared_ptr<const LexiconSteps> steps) {
  lexicon_steps = steps.get();
  if (steps == nullptr) return;
  if (owned_dictionaries_.empty() || owned_dictionaries_.back().steps != nullptr) {
    owned_dictionaries_.emplace_back();
  }
  owned_dictionaries_.back().steps = std::move(steps);
}

void PathTrie::adopt_dictionary(std::unique_ptr<fst::StdVectorFst> dictionary_in) {
  owned_dictionaries_.push_back({std::move(dictionary_in), nullptr});
}

void PathTrie::remove() { remove(thread_pool()); }

void PathTrie::remove(NodePool *pool, std::vector<const PathTrie *> *deleted) {
  // Iterative cascade: each step unlinks a childless node that left the beam
  // and moves to its parent. Roots stay: they belong to their creator.
  PathTrie *node = this;
  node->is_live = false;
  node->forget_chain();
  while (node->child_list.empty() && node->parent != nullptr) {
    // Recorded first: growing the record may throw, and nothing of this step
    // has changed yet when it does.
    if (deleted != nullptr) deleted->push_back(node);
    PathTrie *up = node->parent;
    auto &siblings = up->child_list;
    // Matched by address: the entry with the node's label is the node itself,
    // unless `character` was reassigned from outside, and then matching by
    // label would leave the parent pointing at a deleted child.
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [node](const std::pair<int, PathTrie *> &e) { return e.second == node; });
    if (it != siblings.end()) {
      const int label = it->first;
      siblings.erase(it);
      if (label_bit(label) != uint64_t{1} << 63) up->child_labels &= ~label_bit(label);
    }
    up->forget_chain();
    destroy(node, pool);
    if (!siblings.empty() || up->is_live) break;
    node = up;
  }
}
