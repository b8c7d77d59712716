// Node validity: whether a PathTrie object still stands for a node.
//
// Hazard: node objects are borrowed views into a tree that decodes prune and
// remove() cuts, and a root may be freed while TrieVector slots or node
// objects still hold its address; freed node memory is recycled for new
// nodes and roots of any tree, so an address alone proves nothing, and
// reading the node to find out is the use after free itself.
//
// Rule (as the README states it): a decode invalidates the node objects of
// its tree, remove() invalidates exactly the nodes it deleted, and a root's
// own objects stay valid until the root is destroyed. The proof travels with
// the pointer, so a check costs a few hash lookups whatever the size of the
// tree and however many trees are live; no tree is walked on any path:
// - every root made from Python has a tree record: an identity (serial) that
//   a later root at the same address does not repeat, a generation that
//   every decode of the tree changes, and the deletion number of each node
//   remove() deleted since that decode;
// - a node object carries a stamp: (root, serial, generation, deletion
//   number of its address) from when it was made, taken from the object it
//   was made from; a root's creating (owning) object needs none;
// - a TrieVector holds bare addresses, so each TrieVector has a slot table
//   beside them: for every slot, the address it was given and the stamp
//   that address had then. A node converted for a call is vouched for (its
//   address's stamp now, kept until its root goes), and a slot written by
//   that call takes the voucher; a slot copied from another TrieVector takes
//   that slot's stamp; iterate_to_vec stamps the nodes it appends. Every
//   entry that changes the vector changes the table the same way (the
//   hooks in vantrel.i: append, push_back, pop, pop_back, insert, erase,
//   resize, assign, clear, swap, item and slice assignment and deletion,
//   construction, slicing, destruction; reads go through the value typemaps
//   there and the iterators' element conversion). A slot whose stamp went stale (a
//   decode or remove() since) reads as an unstamped node object, refused
//   wherever it is used; a slot whose root was destroyed, or whose address
//   does not match its table entry, reads None, whatever lives at the
//   address now.
// A node converted for a call pins its root's creating object in the call
// (lifetimes.i), also while its user has disowned it, and a decode or
// remove() of a tree that another running call holds is refused, so no node
// a call converted is deleted under it. A decode moves its trees'
// generations on only once every check of the call passed, the decoder's
// own among them (the decoders' %exception hooks in vantrel.i, whose
// scorers reach the checks through the check typemaps beside them).
//
// Relied on by: conversion.i (every PathTrie pointer passes
// vantrel_node_in_call), the PathTrie and TrieVector typemaps and hooks of
// vantrel.i, and the decoders' checks.

%{
#include <cstdint>
#include <unordered_map>
#include <vector>

struct vantrel_stamp {
  const PathTrie *root;
  uint64_t serial;
  uint64_t generation;
  uint64_t removal;  // deletion number of the node's address (0: none)
};

struct vantrel_tree {
  uint64_t serial;
  uint64_t generation;
  // The root's creating object: not a reference while it owns the root (its
  // release destroys the tree); a reference while its user has disowned it,
  // so that calls can still pin it and it can take the root back.
  SwigPyObject *creator;
  bool creator_held;
  std::unordered_map<const PathTrie *, uint64_t> removed;  // since the last decode
  std::vector<const PathTrie *> vouched;                   // addresses vouched for in this tree
};

// A TrieVector slot's proof: the address the slot was given and the stamp
// it had then (a null root: no proof), kept in one number of that stamp.
// Serials, generations and deletion numbers all come from one counter, each
// number taken by one tree, in order: a tree's serial comes before its
// other numbers, and a tree made later at the same address has a serial
// above all of them. So a root's slot keeps its tree's serial; another
// node's slot keeps the generation (or, with a deletion number for its
// address, that number, marked), and the tree at the root's address is the
// stamp's own exactly when its serial is not above the number. The tree
// holds a deletion number only until its next decode, so one that still
// matches also proves the generation.
struct vantrel_slot {
  const PathTrie *node;
  const PathTrie *root;
  uint64_t proof;
};
static const uint64_t vantrel_proof_removal = uint64_t(1) << 63;

static vantrel_slot vantrel_slot_of(const PathTrie *node, const vantrel_stamp &stamp) {
  if (stamp.root == nullptr) return vantrel_slot{node, nullptr, 0};
  const uint64_t proof = node == stamp.root ? stamp.serial
                         : stamp.removal != 0 ? stamp.removal | vantrel_proof_removal
                                              : stamp.generation;
  return vantrel_slot{node, stamp.root, proof};
}

typedef std::vector<PathTrie *> vantrel_trie_vector;

struct vantrel_slot_table {
  std::vector<vantrel_slot> slots;  // one per element of the vector
  vantrel_slot popped;              // the slot pop() just took out, for its result
};

// All under the interpreter lock; never destroyed, so objects released late
// in interpreter shutdown still find them.
struct vantrel_forest {
  uint64_t counter = 0;
  std::unordered_map<const PathTrie *, vantrel_tree> trees;
  std::unordered_map<const PathTrie *, vantrel_stamp> vouchers;  // converted nodes
  std::unordered_map<const vantrel_trie_vector *, vantrel_slot_table> slot_tables;  // every live TrieVector
};

static vantrel_forest &vantrel_trees() {
  static vantrel_forest *forest = new vantrel_forest;
  return *forest;
}

static const char *const vantrel_node_gone =
    "the PathTrie node no longer exists (a decode or remove() deleted nodes of its tree, or its root "
    "was destroyed, after this object was made)";

static vantrel_tree *vantrel_tree_of(const PathTrie *root) {
  auto &trees = vantrel_trees().trees;
  auto it = trees.find(root);
  return it == trees.end() ? nullptr : &it->second;
}

static uint64_t vantrel_removal(const vantrel_tree &tree, const PathTrie *node) {
  if (tree.removed.empty()) return 0;
  auto it = tree.removed.find(node);
  return it == tree.removed.end() ? 0 : it->second;
}

static vantrel_stamp vantrel_stamp_now(const PathTrie *root, const vantrel_tree &tree, const PathTrie *node) {
  return vantrel_stamp{root, tree.serial, tree.generation, node == root ? 0 : vantrel_removal(tree, node)};
}

// The tree of a valid stamp for node, or null.
static vantrel_tree *vantrel_stamp_valid(const vantrel_stamp &stamp, const PathTrie *node) {
  vantrel_tree *tree = vantrel_tree_of(stamp.root);
  if (tree == nullptr || tree->serial != stamp.serial) return nullptr;
  if (node == stamp.root) return tree;
  if (tree->generation != stamp.generation || vantrel_removal(*tree, node) != stamp.removal) return nullptr;
  return tree;
}

static bool vantrel_stamp_read(const SwigPyObject *holder, vantrel_stamp *stamp) {
  PyObject *bytes = vantrel_link_get(holder, vantrel_link_stamp);
  if (bytes == nullptr || !PyBytes_CheckExact(bytes) || PyBytes_GET_SIZE(bytes) != sizeof(vantrel_stamp)) {
    return false;
  }
  std::memcpy(stamp, PyBytes_AS_STRING(bytes), sizeof(vantrel_stamp));
  return true;
}

static bool vantrel_stamp_write(SwigPyObject *holder, const vantrel_stamp &stamp) {
  PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(&stamp), sizeof stamp);
  if (bytes == nullptr) return false;
  const bool rc = vantrel_link_set(holder, vantrel_link_stamp, bytes);
  Py_DECREF(bytes);
  return rc;
}

static void vantrel_vouch(const PathTrie *node, const vantrel_stamp &stamp, vantrel_tree &tree) {
  auto &vouchers = vantrel_trees().vouchers;
  auto found = vouchers.try_emplace(node, stamp);
  if (!found.second) {
    const bool same_tree = found.first->second.root == stamp.root && found.first->second.serial == stamp.serial;
    found.first->second = stamp;
    if (same_tree) return;
  }
  tree.vouched.push_back(node);
}

// A node object whose tree's root object is sought.
static bool vantrel_node_uses(const SwigPyObject *node, const PyObject *sought) {
  vantrel_stamp stamp;
  if (node->ty != SWIGTYPE_p_PathTrie || !vantrel_stamp_read(node, &stamp)) return false;
  const vantrel_tree *tree = vantrel_tree_of(stamp.root);
  return tree != nullptr && reinterpret_cast<const PyObject *>(tree->creator) == sought;
}

// The argument's node is alive: the object owns its root, or its stamp is
// valid. The call then holds the tree (its root's object is pinned), and
// the address is vouched for.
static bool vantrel_node_in_call(PyObject *given, SwigPyObject *holder, PathTrie *node) {
  vantrel_stamp stamp;
  vantrel_tree *tree = nullptr;
  if (holder->own) {
    tree = vantrel_tree_of(node);
    if (tree != nullptr) stamp = vantrel_stamp_now(node, *tree, node);
  } else if (vantrel_stamp_read(holder, &stamp)) {
    tree = vantrel_stamp_valid(stamp, node);
  }
  if (tree == nullptr) {
    vantrel_refuse(given, PyExc_ValueError, vantrel_node_gone);
    return false;
  }
  if (vantrel_call *call = vantrel_running_call()) {
    if (call->tree == nullptr) call->tree = const_cast<PathTrie *>(stamp.root);
    if (tree->creator != nullptr) vantrel_pin(reinterpret_cast<PyObject *>(tree->creator));
  }
  vantrel_vouch(node, stamp, *tree);
  return true;
}

// The root of the tree the running call works on (its node argument's).
static PathTrie *vantrel_call_tree() {
  const vantrel_call *call = vantrel_running_call();
  if (call == nullptr || call->tree == nullptr) {
    throw std::logic_error("vantrel: a node operation ran without its node's tree");
  }
  return call->tree;
}

// The proxy of a new runtime object (its reference taken over), made as the
// runtime makes an object of a registered class, except that the runtime's
// way marks the class as modified for every object it makes, which empties
// the attribute cache of all objects of the class each time. Inlined: every
// node read makes one.
static inline __attribute__((always_inline)) PyObject *vantrel_instance(PyObject *held, swig_type_info *type) {
  SwigPyClientData *data = static_cast<SwigPyClientData *>(type->clientdata);
  if (data == nullptr || data->newraw != nullptr || !PyType_Check(data->newargs)) {
    if (data == nullptr) return held;  // no class registered: the bare object
    PyObject *inst = SWIG_Python_NewShadowInstance(data, held);
    Py_DECREF(held);
    return inst;
  }
  static PyObject *no_args = PyTuple_New(0);  // immutable
  PyTypeObject *cls = reinterpret_cast<PyTypeObject *>(data->newargs);
  PyObject *inst = no_args ? cls->tp_new(cls, no_args, nullptr) : nullptr;
  if (inst != nullptr && PyObject_SetAttr(inst, SWIG_This(), held) != 0) Py_CLEAR(inst);
  Py_DECREF(held);
  return inst;
}

// A new node object holding its stamp, made as vantrel_instance makes one:
// node objects are read out of trees all the time.
static PyObject *vantrel_node_object(PathTrie *node, const vantrel_stamp &stamp, PyObject *from) {
  SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(SwigPyObject_New(node, SWIGTYPE_p_PathTrie, 0));
  if (sobj == nullptr) return nullptr;
  PyObject *held = reinterpret_cast<PyObject *>(sobj);
  vantrel_tree *tree = from != nullptr ? vantrel_tree_of(stamp.root) : nullptr;
  if (!vantrel_stamp_write(sobj, stamp) ||
      (tree != nullptr && tree->creator != nullptr &&
       !(vantrel_link_set(sobj, vantrel_link_owner, reinterpret_cast<PyObject *>(tree->creator)) &&
         vantrel_link_set(sobj, vantrel_link_keep, from)))) {
    Py_DECREF(held);
    return nullptr;
  }
  return vantrel_instance(held, SWIGTYPE_p_PathTrie);
}

// A node the call's node leads to (a child, the parent, where a walk
// stopped): same tree, stamped now, and holding the tree's root object and
// the object it was found from.
static PyObject *vantrel_found_node(PathTrie *node, PyObject *from) {
  if (node == nullptr) return SWIG_Py_Void();
  const PathTrie *root = vantrel_call_tree();
  vantrel_tree *tree = vantrel_tree_of(root);
  if (tree == nullptr) return SWIG_NewPointerObj(node, SWIGTYPE_p_PathTrie, 0);  // unstamped: refused when used
  return vantrel_node_object(node, vantrel_stamp_now(root, *tree, node), from);
}

// TrieVector slots -----------------------------------------------------------

static const vantrel_slot vantrel_no_slot = {nullptr, nullptr, 0};

static vantrel_slot_table *vantrel_slots_find(const vantrel_trie_vector *v) {
  auto &tables = vantrel_trees().slot_tables;
  auto it = tables.find(v);
  return it == tables.end() ? nullptr : &it->second;
}

// The table of a vector whose entry changes it, kept as long as the vector
// (a table that fell out of step reads no proof rather than a wrong one).
static vantrel_slot_table &vantrel_slots(const vantrel_trie_vector *v) {
  vantrel_slot_table &table = vantrel_trees().slot_tables[v];
  if (table.slots.size() != v->size()) table.slots.resize(v->size(), vantrel_no_slot);
  return table;
}

// The slot of a node the running call converted (or of None): its voucher,
// which the call keeps valid by holding the node's tree.
static vantrel_slot vantrel_slot_converted(const PathTrie *node) {
  if (node == nullptr) return vantrel_no_slot;
  auto &vouchers = vantrel_trees().vouchers;
  auto it = vouchers.find(node);
  if (it == vouchers.end() || vantrel_stamp_valid(it->second, node) == nullptr) {
    return vantrel_slot{node, nullptr, 0};
  }
  return vantrel_slot_of(node, it->second);
}

// The slots of a sequence argument: a TrieVector's own, or, for a vector the
// call made from a Python sequence, those of the nodes it converted.
static std::vector<vantrel_slot> vantrel_slots_of(const vantrel_trie_vector &v) {
  std::vector<vantrel_slot> slots;
  if (vantrel_slot_table *table = vantrel_slots_find(&v)) {
    slots = table->slots;
    slots.resize(v.size(), vantrel_no_slot);
    return slots;
  }
  slots.reserve(v.size());
  for (const PathTrie *node : v) slots.push_back(vantrel_slot_converted(node));
  return slots;
}

static const vantrel_slot *vantrel_slot_at(const vantrel_trie_vector *v, size_t i) {
  const vantrel_slot_table *table = vantrel_slots_find(v);
  return table == nullptr || i >= table->slots.size() ? nullptr : &table->slots[i];
}

static const vantrel_slot *vantrel_slot_popped(const vantrel_trie_vector *v) {
  const vantrel_slot_table *table = vantrel_slots_find(v);
  return table == nullptr ? nullptr : &table->popped;
}

// The tree of the slot's stamp, while its root lives, for the node the slot
// reads now (the slot's own address); null otherwise.
static vantrel_tree *vantrel_slot_tree(const vantrel_slot *slot, const PathTrie *node) {
  if (node == nullptr || slot == nullptr || slot->node != node || slot->root == nullptr) return nullptr;
  vantrel_tree *tree = vantrel_tree_of(slot->root);
  if (tree == nullptr) return nullptr;
  if (node == slot->root) return tree->serial == slot->proof ? tree : nullptr;
  return tree->serial <= (slot->proof & ~vantrel_proof_removal) ? tree : nullptr;
}

// Whether the slot's stamp still holds in its tree (found by vantrel_slot_tree).
static bool vantrel_slot_current(const vantrel_slot &slot, const vantrel_tree &tree) {
  if (slot.node == slot.root) return true;
  if (slot.proof & vantrel_proof_removal) return vantrel_removal(tree, slot.node) == (slot.proof & ~vantrel_proof_removal);
  return tree.generation == slot.proof && vantrel_removal(tree, slot.node) == 0;
}

// The slot's proof holds for the node it reads now.
static vantrel_tree *vantrel_slot_valid(const vantrel_slot *slot, const PathTrie *node) {
  vantrel_tree *tree = vantrel_slot_tree(slot, node);
  return tree != nullptr && vantrel_slot_current(*slot, *tree) ? tree : nullptr;
}

// A node read out of a TrieVector slot: stamped with the slot's proof. A
// stale proof (a decode or remove() since) still gives a node object,
// unstamped and so refused wherever it is used; a slot whose root was
// destroyed, or without a proof for its address, reads None.
static PyObject *vantrel_slot_node(PathTrie *node, const vantrel_slot *slot) {
  const vantrel_tree *tree = vantrel_slot_tree(slot, node);
  if (tree == nullptr) return SWIG_Py_Void();
  if (!vantrel_slot_current(*slot, *tree)) return SWIG_NewPointerObj(node, SWIGTYPE_p_PathTrie, 0);
  // The stamp it was given, as far as a check reads it (a root's generation is not).
  const bool removed = node != slot->root && (slot->proof & vantrel_proof_removal) != 0;
  const vantrel_stamp stamp{slot->root, tree->serial,
                            node == slot->root || removed ? tree->generation : slot->proof,
                            removed ? slot->proof & ~vantrel_proof_removal : 0};
  return vantrel_node_object(node, stamp, nullptr);
}

// The container an iterator read is reading (iterators.i sets it before the read).
static thread_local const void *vantrel_iter_reading = nullptr;

// A node read by an iterator: element is the slot itself, in the storage of
// the container being read.
static PyObject *vantrel_iterated_node(PathTrie *const &element) {
  const vantrel_trie_vector *v = static_cast<const vantrel_trie_vector *>(vantrel_iter_reading);
  const vantrel_slot_table *table = v != nullptr ? vantrel_slots_find(v) : nullptr;
  if (table == nullptr || v->empty() || &element < v->data() || &element >= v->data() + v->size()) {
    return vantrel_slot_node(element, nullptr);
  }
  const size_t i = static_cast<size_t>(&element - v->data());
  return vantrel_slot_node(element, i < table->slots.size() ? &table->slots[i] : nullptr);
}

// Hooks of the entries that change a TrieVector (vantrel.i); each runs once
// the entry's own operation succeeded.
static void vantrel_slots_copied(const vantrel_trie_vector *v, std::vector<vantrel_slot> from) {
  vantrel_slot_table &table = vantrel_trees().slot_tables[v];
  table.slots = std::move(from);
  table.slots.resize(v->size(), vantrel_no_slot);
}
static void vantrel_slots_gone(const vantrel_trie_vector *v) { vantrel_trees().slot_tables.erase(v); }
static void vantrel_slots_swapped(const vantrel_trie_vector *a, const vantrel_trie_vector *b) {
  auto &tables = vantrel_trees().slot_tables;
  tables[a].slots.swap(tables[b].slots);
  vantrel_slots(a);
  vantrel_slots(b);
}
// The index an item entry reads or deletes (npos for a slice or a bad index).
static size_t vantrel_slot_index(const vantrel_trie_vector *v, std::ptrdiff_t i) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(v->size());
  const std::ptrdiff_t at = i < 0 ? i + n : i;
  return at >= 0 && at < n ? static_cast<size_t>(at) : static_cast<size_t>(-1);
}
static size_t vantrel_slot_index(const vantrel_trie_vector *, SWIGPY_SLICEOBJECT *) { return static_cast<size_t>(-1); }

// Roots ----------------------------------------------------------------------

static PathTrie *new_PathTrie() {
  std::unique_ptr<PathTrie> root(new PathTrie());
  vantrel_forest &forest = vantrel_trees();
  const uint64_t serial = ++forest.counter;
  forest.trees[root.get()] = vantrel_tree{serial, serial, nullptr, false, {}, {}};
  return root.release();
}

static void vantrel_root_created(PyObject *result) {
  SwigPyObject *made = vantrel_swig_this(result);
  if (made == nullptr || made->ptr == nullptr) return;
  if (vantrel_tree *tree = vantrel_tree_of(static_cast<PathTrie *>(made->ptr))) tree->creator = made;
}

// The only object that may own a root is the one that created it. While its
// user has disowned it, the tree holds it: calls go on pinning it, so the
// in-use rule and deferred destroys hold for every tree, and it may take the
// root back.
static void vantrel_root_owner_changed(SwigPyObject *sobj) {
  if (sobj->ty != SWIGTYPE_p_PathTrie || sobj->ptr == nullptr) return;
  vantrel_tree *tree = vantrel_tree_of(static_cast<PathTrie *>(sobj->ptr));
  if (tree == nullptr) return;
  if (sobj->own && tree->creator == nullptr) tree->creator = sobj;
  if (tree->creator != sobj) return;
  if (sobj->own && tree->creator_held) {
    tree->creator_held = false;
    Py_DECREF(reinterpret_cast<PyObject *>(sobj));  // the caller still holds it
  } else if (!sobj->own && !tree->creator_held) {
    // Now a borrowed object of its root, it proves the root with a stamp.
    Py_INCREF(reinterpret_cast<PyObject *>(sobj));
    tree->creator_held = true;
    const PathTrie *root = static_cast<PathTrie *>(sobj->ptr);
    if (!vantrel_stamp_write(sobj, vantrel_stamp_now(root, *tree, root))) PyErr_Clear();
  }
}

static bool vantrel_root_creator(const SwigPyObject *sobj) {
  vantrel_tree *tree = vantrel_tree_of(static_cast<PathTrie *>(sobj->ptr));
  return tree == nullptr || tree->creator == nullptr || tree->creator == sobj;
}

static void vantrel_forget_vouchers(const PathTrie *root, vantrel_tree &tree) {
  auto &vouchers = vantrel_trees().vouchers;
  for (const PathTrie *node : tree.vouched) {
    auto it = vouchers.find(node);
    if (it != vouchers.end() && it->second.root == root && it->second.serial == tree.serial) vouchers.erase(it);
  }
  tree.vouched.clear();
}

static void delete_PathTrie(PathTrie *self) {
  if (self == nullptr) return;
  vantrel_forest &forest = vantrel_trees();
  auto it = forest.trees.find(self);
  if (it == forest.trees.end()) {
    throw std::invalid_argument("delete_PathTrie: the PathTrie has already been destroyed");
  }
  vantrel_forget_vouchers(self, it->second);
  forest.trees.erase(it);
  delete self;
}

// Trees that change ------------------------------------------------------------

// A decode or remove() may delete nodes of the tree: refused while another
// running call holds the tree.
static bool vantrel_tree_in_use(const vantrel_tree *tree) {
  return tree != nullptr && tree->creator != nullptr &&
         vantrel_pinned_by_others(reinterpret_cast<PyObject *>(tree->creator)) != nullptr;
}
static void vantrel_tree_not_in_use(const PathTrie *root, const std::string &where) {
  if (vantrel_tree_in_use(vantrel_tree_of(root))) {
    throw std::invalid_argument(where + "the tree is in use by a running call (code run while another "
                                "call read its arguments may not delete its nodes)");
  }
}

// The decode goes ahead: every node object of the tree made before now is
// refused after.
static void vantrel_tree_changes(const PathTrie *root) {
  vantrel_tree *tree = vantrel_tree_of(root);
  if (tree == nullptr) return;
  tree->generation = ++vantrel_trees().counter;
  tree->removed.clear();
}

// Every check first (the tree's, then the decoder's own), so that a refused
// decode leaves every node object as it was.
static void vantrel_decode_begins(const std::vector<std::vector<double> > *log_probs,
                                  const std::vector<std::vector<int> > *labels, const PathTrie *root,
                                  size_t beam_size, const Scorer *lm_scorer, const HotWordsScorer *hotword_scorer) {
  vantrel_tree_not_in_use(root, "ctc_beam_search_decoder: ");
  check_decoder_arguments(*log_probs, *labels, *root, beam_size, lm_scorer, hotword_scorer);
  vantrel_tree_changes(root);
}

// Batch roots are addresses: each needs its slot's proof. A node that is no
// root goes on to the decoder's own refusal. The trees move on only once the
// decode ran (vantrel_batch_decoded): a refused batch, or one whose workers
// could not start, leaves every node object as it was.
static void vantrel_batch_begins(const std::vector<std::vector<std::vector<double> > > *log_probs,
                                 const std::vector<std::vector<std::vector<int> > > *labels,
                                 const vantrel_trie_vector *roots, const std::vector<bool> *is_first_chunks,
                                 size_t beam_size, size_t num_threads, const Scorer *lm_scorer,
                                 const HotWordsScorer *hotword_scorer) {
  const size_t count = std::min(log_probs->size(), roots->size());
  for (size_t i = 0; i < count; ++i) {
    if (vantrel_slot_valid(vantrel_slot_at(roots, i), (*roots)[i]) == nullptr) {
      throw std::invalid_argument("batch item " + std::to_string(i) + ": root is None or has been destroyed "
                                  "(keep a reference to every PathTrie root while it is in a TrieVector)");
    }
  }
  for (size_t i = 0; i < count; ++i) {
    vantrel_tree_not_in_use((*roots)[i], "batch item " + std::to_string(i) + ": ");
  }
  check_decoder_batch_arguments(*log_probs, *labels, *roots, *is_first_chunks, beam_size, num_threads, lm_scorer,
                                hotword_scorer);
}

// The decode ran, to its end or to an item's failure: every tree of the batch
// may have changed. The call holds the interpreter lock throughout, so no
// Python code saw a tree between the decode and this.
static void vantrel_batch_decoded(const std::vector<std::vector<std::vector<double> > > *log_probs,
                                  const vantrel_trie_vector *roots) {
  const size_t count = std::min(log_probs->size(), roots->size());
  for (size_t i = 0; i < count; ++i) vantrel_tree_changes((*roots)[i]);
}

// Node operations -----------------------------------------------------------------

// A node's parent is fixed by its tree. Assigning the value it already has is
// the only change that keeps the tree walkable (a wrong parent makes path
// walks leave the tree), so the setter takes no ownership and refuses others.
static void PathTrie_parent_set(PathTrie *self, PathTrie *parent) {
  if (parent != self->parent) {
    throw std::invalid_argument(
        "PathTrie.parent: a node's parent is fixed by its tree and cannot be reassigned");
  }
}
static PathTrie *PathTrie_parent_get(PathTrie *self) { return self->parent; }

// -1 marks a root, and the walks up a tree stop there: a root keeps it, and
// no other node may take it or any other negative label. The root records the
// new label like one from get_path_trie, for the next decode's check.
static void PathTrie_character_set(PathTrie *self, int character) {
  if (self->parent == nullptr && character != -1) {
    throw std::invalid_argument("PathTrie.character: a root's label is -1 and cannot be changed");
  }
  if (self->parent != nullptr && character < 0) {
    throw std::invalid_argument("PathTrie.character: label ids are 0 or more (-1 marks a root); "
                                "a node with a parent cannot take " + std::to_string(character));
  }
  if (self->parent != nullptr) vantrel_call_tree()->note_label(character);
  self->character = character;
}
static int PathTrie_character_get(PathTrie *self) { return self->character; }

// remove() deletes the node it is called on; a root belongs to its Python
// owner and a node without a parent is not in any child list. Objects of the
// nodes it deletes (the node when it has no children, then each ancestor left
// without children that is out of the beam) are refused from then on; every
// other node object stays valid.
static void PathTrie_remove(PathTrie *self) {
  if (self->parent == nullptr) {
    throw std::invalid_argument(
        "PathTrie.remove: a root cannot be removed; release its Python object instead");
  }
  const PathTrie *root = vantrel_call_tree();
  vantrel_tree *tree = vantrel_tree_of(root);
  if (vantrel_tree_in_use(tree)) throw std::invalid_argument("PathTrie.remove: the tree is in use by a running call");
  std::vector<const PathTrie *> deleted;
  self->remove(PathTrie::thread_pool(), &deleted);
  if (tree == nullptr) return;
  for (const PathTrie *node : deleted) tree->removed[node] = ++vantrel_trees().counter;
}

// Nodes iterate_to_vec appends are live nodes of the call's tree: their
// slots carry their stamps now.
static void vantrel_slots_gathered(const vantrel_trie_vector *nodes, size_t before) {
  vantrel_slot_table &table = vantrel_trees().slot_tables[nodes];
  table.slots.resize(before, vantrel_no_slot);
  const PathTrie *root = vantrel_call_tree();
  vantrel_tree *tree = vantrel_tree_of(root);
  for (size_t i = before; i < nodes->size(); ++i) {
    const PathTrie *node = (*nodes)[i];
    table.slots.push_back(tree == nullptr ? vantrel_slot{node, nullptr, 0}
                                          : vantrel_slot_of(node, vantrel_stamp_now(root, *tree, node)));
  }
}
%}
