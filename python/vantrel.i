// Interface of the Python module: SWIG generates the extension `_vantrel`
// and the proxy `vantrel.py` from this file at build time.
//
// Ownership: Python owns every PathTrie root, Scorer, HotWordsScorer and
// container it creates and destroys each with its Python object; proxies of
// child nodes, scorer members and container elements are borrowed views.
// Every call holds the interpreter lock from entry to return, batch calls
// included; the worker threads of a batch never touch Python objects.
//
// Native exceptions never leave a wrapper: each one becomes a Python error
// (see VANTREL_TRANSLATE below), so a bad call cannot end the interpreter.
%module vantrel

// Defaults stay in C++: proxies forward their positional arguments as given,
// so a call from Python reads (and fails) exactly like the flat entry.
%feature("python:cdefaultargs");

%{
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ctc_beam_search_decoder.h"
#include "decoder_utils.h"
#include "hotwords.h"
#include "lm/exceptions.h"
#include "path_trie.h"
#include "scorer.h"
#include "tokens.h"

// Raised by the binding's own helpers for an argument of the wrong kind.
struct vantrel_type_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
%}

%include "checkpoints.i"

// Slice bounds of the vector containers: a start at or past the end selects
// nothing. The generic helper of the runtime restarts such a slice at 0
// (v[len(v):] would read, and del would remove, the whole vector); being a
// better match for the same call, this overload takes its place.
%insert("runtime") %{
#include <cstddef>
#include <stdexcept>
namespace swig {
inline void slice_adjust(std::ptrdiff_t i, std::ptrdiff_t j, Py_ssize_t step, std::size_t size,
                         std::ptrdiff_t &ii, std::ptrdiff_t &jj, bool insert = false) {
  (void)insert;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(size);
  if (step == 0) throw std::invalid_argument("slice step cannot be zero");
  if (step > 0) {
    ii = i < 0 ? 0 : (i > n ? n : i);
    jj = j < 0 ? 0 : (j > n ? n : j);
    if (jj < ii) jj = ii;
  } else {
    ii = i < -1 ? -1 : (i > n - 1 ? n - 1 : i);
    jj = j < -1 ? -1 : (j > n - 1 ? n - 1 : j);
    if (ii < jj) ii = jj;
  }
}
}  // namespace swig
%}

// Native exception -> Python error. The container classes' own index and
// argument errors (out_of_range, invalid_argument) read the same way.
%define VANTREL_TRANSLATE(ACTION)
  try {
    ACTION
  } catch (const vantrel_type_error &e) {
    PyErr_SetString(PyExc_TypeError, e.what());
    SWIG_fail;
  } catch (const ModelPathError &e) {
    PyErr_SetString(PyExc_FileNotFoundError, e.what());
    SWIG_fail;
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "out of memory in $symname");
    SWIG_fail;
  } catch (const std::invalid_argument &e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    SWIG_fail;
  } catch (const std::out_of_range &e) {
    PyErr_SetString(PyExc_IndexError, e.what());
    SWIG_fail;
  } catch (const util::ErrnoException &e) {
    PyObject *args = Py_BuildValue("(is)", e.Error(), e.what());
    if (args) {
      PyErr_SetObject(PyExc_OSError, args);
      Py_DECREF(args);
    }
    SWIG_fail;
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    SWIG_fail;
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown native exception in $symname");
    SWIG_fail;
  }
%enddef

%exception {
  VANTREL_TRANSLATE($action)
}

// front, back and pop_back of an empty vector would read or free storage
// that holds no element; pop already refuses that case the same way.
%define VANTREL_NOT_EMPTY(METHOD, TEXT)
%exception METHOD {
  if (arg1->empty()) {
    PyErr_SetString(PyExc_IndexError, TEXT);
    SWIG_fail;
  }
  vantrel_shape_guard<std::remove_pointer<decltype(arg1)>::type> guard(arg1);
  VANTREL_TRANSLATE($action)
}
%enddef
VANTREL_NOT_EMPTY(front, "front of empty container")
VANTREL_NOT_EMPTY(back, "back of empty container")
VANTREL_NOT_EMPTY(pop_back, "pop_back from empty container")

// Destroy entries take the native object away from the Python object and
// clear its pointer, so a borrowed view cannot free what its owner still
// holds, and a destroyed object reads as None (refused below) afterwards.
// BEFORE runs before the runtime takes the pointer, AFTER once it has.
%define VANTREL_SELF_IN(TYPE, BEFORE, AFTER)
%typemap(in, noblock=1) TYPE *self (void *argp = 0, int res = 0) {
  if ($disown) vantrel_note_destroy($input);
  BEFORE
  res = SWIG_ConvertPtr($input, &argp, $descriptor, (($disown) ? SWIG_POINTER_RELEASE : 0) | VANTREL_POINTER_SELF);
  if (res == SWIG_ERROR_RELEASE_NOT_OWNED) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum: "
                        "the object does not own its native object (a borrowed view)");
  }
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  AFTER
}
%enddef
VANTREL_SELF_IN(SWIGTYPE, , if ($disown && $1) vantrel_on_destroy($1);)
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) SWIGTYPE *self {
  void *vptr = 0;
  int res = SWIG_ConvertPtr($input, &vptr, $descriptor, VANTREL_POINTER_SELF);
  $1 = SWIG_CheckState(res);
}
// A root may be destroyed only through the object that created it: any other
// owning object of it (a TrieVector element given ownership) is refused
// before the runtime takes the pointer away from it.
VANTREL_SELF_IN(PathTrie, %arg(
  if ($disown && !vantrel_root_destroy_allowed($input)) {
    SWIG_exception_fail(SWIG_ValueError, "in method '$symname', argument $argnum: only the "
                        "PathTrie object that created this root can destroy it");
  }), )

// An argument that must be an object, checked after every argument is
// converted by ALIVE (vantrel_arg_alive, or vantrel_node_checked for nodes).
%define VANTREL_REQUIRE_OBJECT(ALIVE)
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
  if (!ALIVE(swig_obj[$argnum - 1], $1, "$symname", $argnum)) SWIG_fail;
%enddef

// None as the object of a method, getter or setter would be followed by the
// operation: refuse it up front. A destroy entry given None does nothing.
// The checks run after every argument is converted, so they also see an
// object destroyed by Python code that the conversion ran (a custom
// sequence), and a view whose owner was destroyed explicitly.
%typemap(check, noblock=1) SWIGTYPE *self {
  if (std::strncmp("$symname", "delete_", 7) != 0) {
    if (!$1) {
      %argument_nullref("$type", $symname, $argnum);
    }
    // it += n hands the iterator over to the result: the conversion took it away.
    if (!vantrel_hands_over("$symname") && !vantrel_arg_alive(swig_obj[$argnum - 1], (const void *)$1, "$symname", $argnum)) SWIG_fail;
  }
}
%typemap(check, noblock=1) PathTrie *self {
  if (std::strncmp("$symname", "delete_", 7) != 0) {
    VANTREL_REQUIRE_OBJECT(vantrel_node_checked)
  }
}
%typemap(check, noblock=1) SWIGTYPE *, SWIGTYPE &, const SWIGTYPE & {
  if (!vantrel_arg_alive(swig_obj[$argnum - 1], (const void *)$1, "$symname", $argnum)) SWIG_fail;
}
%typemap(check, noblock=1) PathTrie *, PathTrie & {
  if ($1 && !vantrel_node_checked(swig_obj[$argnum - 1], $1, "$symname", $argnum)) SWIG_fail;
}
// Arguments that never refer to an object of this module.
%typemap(check) PyObject **PYTHON_SELF, SWIGPY_SLICEOBJECT *, const std::string &, std::string & ""

// A container passed by non-const reference may come back changed in shape:
// iterators over it made before then must not follow the old storage.
%typemap(argout, noblock=1) SWIGTYPE & {
  vantrel_touch($1);
}
%typemap(argout) const SWIGTYPE &, PathTrie & ""

// The prefix both make_ngram walk, and container values stored by setters.
%typemap(check, noblock=1) fst::StdVectorFst *dictionary {
  VANTREL_REQUIRE_OBJECT(vantrel_arg_alive)
}
// Assigning a member container replaces its contents: iterators over the
// member made before are refused afterwards.
%typemap(check, noblock=1) std::unordered_map<std::string, float> *hotwords_dict,
    std::vector<std::string> *char_list,
    std::vector<std::string> *vocabulary,
    std::vector<int> *second {
  VANTREL_REQUIRE_OBJECT(vantrel_arg_alive)
  if (arg1) vantrel_touch(&arg1->$1_name);
}
%typemap(check, noblock=1) PathTrie *prefix {
  VANTREL_REQUIRE_OBJECT(vantrel_node_checked)
}

// A view into an object (a member container, a node of a tree) keeps that
// object's Python owner alive, so releasing the owner first cannot leave the
// view reading freed memory.
%typemap(ret, noblock=1) std::unordered_map<std::string, float> *hotwords_dict,
    std::vector<std::string> *char_list,
    std::vector<std::string> *vocabulary,
    std::vector<int> *second {
  if ($result != Py_None && !vantrel_link_set($result, "__swig_container", $self)) {
    Py_DECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}
%typemap(ret, noblock=1) PathTrie *get_path_trie, PathTrie *get_path_vec, PathTrie *parent {
  if ($result != Py_None && (!vantrel_link_set($result, "__swig_container", $self) ||
                             !vantrel_stamp_node($result, false))) {
    Py_DECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}
// A node read back from a TrieVector may be gone: it is stamped only when it
// is still part of a live tree, and otherwise refused wherever it is used.
%typemap(ret, noblock=1) PathTrie *const &, PathTrie * {
  if ($result != Py_None && !vantrel_stamp_node($result, true)) {
    Py_DECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}
// The root's creating object is the one that may destroy it.
%typemap(ret, noblock=1) PathTrie *PathTrie {
  vantrel_root_created($result);
}

// Element handles of PairDoubleVectorVector hold their own copy of the
// element: the container's storage moves when it changes, the copy does
// not. The copy is freed with the handle (through its attribute).
%typemap(out, noblock=1) const std::pair<double, std::vector<int> > & {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  if (!vantrel_detach_element($result)) {
    Py_XDECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}

// TrieVectors are known, so that a destroyed root can be taken out of them.
%typemap(ret, noblock=1) std::vector<PathTrie *> * {
  vantrel_trie_vector_made(result);
}

// Iterator objects remember their container and its shape generation.
%typemap(ret, noblock=1) swig::SwigPyIterator * {
  vantrel_iter_made($result, arg1, std::strncmp("$symname", "SwigPyIterator_", 15) != 0);
  // Stepping (incr, decr, advance) returns the iterator itself as a borrowed
  // object, which keeps the owning one alive.
  if (!vantrel_iter_keep_source($result, $self, arg1)) {
    Py_DECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}

%define VANTREL_ITERATORS(CONTAINER)
%typemap(ret, noblock=1) CONTAINER::iterator, CONTAINER::reverse_iterator {
  vantrel_iter_made($result, arg1, false);
}
%typemap(check, noblock=1) CONTAINER::iterator {
  if (!vantrel_iter_argument(iter$argnum, arg1, $argnum, nobjs, "$symname",
                             $argnum == 3 ? iter2 : nullptr)) SWIG_fail;
}
%enddef
VANTREL_ITERATORS(std::vector<double>)
VANTREL_ITERATORS(std::vector<int>)
VANTREL_ITERATORS(std::vector<std::string>)
VANTREL_ITERATORS(std::vector<std::vector<double> >)
VANTREL_ITERATORS(std::vector<std::vector<int> >)
VANTREL_ITERATORS(std::vector<float>)
VANTREL_ITERATORS(%arg(std::vector<std::pair<float, std::vector<int> > >))
VANTREL_ITERATORS(%arg(std::vector<std::pair<double, std::vector<int> > >))
VANTREL_ITERATORS(%arg(std::vector<std::vector<std::pair<double, std::vector<int> > > >))
VANTREL_ITERATORS(std::vector<std::vector<std::vector<double> > >)
VANTREL_ITERATORS(std::vector<std::vector<std::vector<int> > >)
VANTREL_ITERATORS(std::vector<PathTrie *>)
VANTREL_ITERATORS(std::vector<bool>)
VANTREL_ITERATORS(%arg(std::unordered_map<std::string, float>))

// Entries that may change a container's shape: iterators made before then
// are refused afterwards (the storage they point into may be gone). Storing
// into existing elements keeps them valid, as in a Python list or dict.
%define VANTREL_RESHAPES(METHOD)
%exception METHOD {
  vantrel_shape_guard<std::remove_pointer<decltype(arg1)>::type> guard(arg1);
  VANTREL_TRANSLATE($action)
}
%enddef
VANTREL_RESHAPES(append)
VANTREL_RESHAPES(push_back)
VANTREL_RESHAPES(pop)
VANTREL_RESHAPES(insert)
VANTREL_RESHAPES(erase)
VANTREL_RESHAPES(clear)
VANTREL_RESHAPES(resize)
VANTREL_RESHAPES(reserve)
VANTREL_RESHAPES(assign)
VANTREL_RESHAPES(__setitem__)
VANTREL_RESHAPES(__delitem__)
VANTREL_RESHAPES(__setslice__)
VANTREL_RESHAPES(__delslice__)
// Swapping moves every element to the other container.
%exception swap {
  VANTREL_TRANSLATE($action)
  vantrel_touch(arg1);
}

// Iterator operations check the iterator against its container first.
%define VANTREL_ITER_OP(NAME, CHECK)
%exception swig::SwigPyIterator::NAME {
  if (!CHECK) SWIG_fail;
  VANTREL_TRANSLATE($action)
}
%enddef
VANTREL_ITER_OP(value, %arg(vantrel_iter_check(arg1, vantrel_iter_read, 0)))
VANTREL_ITER_OP(next, %arg(vantrel_iter_check(arg1, vantrel_iter_read, 0)))
VANTREL_ITER_OP(__next__, %arg(vantrel_iter_check(arg1, vantrel_iter_read, 0)))
VANTREL_ITER_OP(previous, %arg(vantrel_iter_check(arg1, vantrel_iter_read, -1)))
VANTREL_ITER_OP(copy, %arg(vantrel_iter_check(arg1, vantrel_iter_move, 0)))
VANTREL_ITER_OP(incr, %arg(vantrel_iter_check(arg1, vantrel_iter_move, vantrel_step_arg(nobjs, swig_obj, 1))))
VANTREL_ITER_OP(decr, %arg(vantrel_iter_check(arg1, vantrel_iter_move, vantrel_step_arg(nobjs, swig_obj, -1))))
VANTREL_ITER_OP(advance, %arg(vantrel_iter_check(arg1, vantrel_iter_move, arg2)))
VANTREL_ITER_OP(distance, %arg(vantrel_iter_pair(arg1, arg2)))
VANTREL_ITER_OP(operator +=, %arg(vantrel_iter_check(arg1, vantrel_iter_move, arg2)))
VANTREL_ITER_OP(operator -=, %arg(vantrel_iter_check(arg1, vantrel_iter_move, vantrel_negate(arg2))))
VANTREL_ITER_OP(operator +, %arg(vantrel_iter_check(arg1, vantrel_iter_move, arg2)))
VANTREL_ITER_OP(operator -, %arg(vantrel_iter_minus(arg1, arg2)))
%exception swig::SwigPyIterator::~SwigPyIterator {
  vantrel_iter_forget(arg1);
  VANTREL_TRANSLATE($action)
}

%include "std_string.i"
%include "std_vector.i"
%include "std_pair.i"
%include "std_unordered_map.i"

// ---------------------------------------------------------------------------
// Prefix tree node.

// A node's parent is fixed by its tree. Assigning the value it already has is
// the only change that keeps the tree walkable (a wrong parent makes path
// walks leave the tree), so the setter takes no ownership and refuses others.
%typemap(in, noblock=1) PathTrie *parent (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

%{
// Roots created from Python and not yet destroyed, each with an identity that
// a later root at a reused address does not repeat, and a generation of its
// tree that changes whenever a decode may have deleted nodes of it; remove()
// records exactly the nodes it deleted. A node object carries the stamp of its
// tree from when it was made, so an object of a deleted node is refused
// instead of followed, even when the node's memory was recycled for another
// node. Every change and lookup happens under the interpreter lock; the mutex
// keeps the tables sound should a caller ever reach them without it. Never
// destroyed, so an object released late in interpreter shutdown still finds
// them.
struct vantrel_root_info {
  uint64_t serial;
  uint64_t generation;
  PyObject *creator;  // the SwigPyObject made with the root (not a reference)
  // Addresses of nodes that remove() deleted in this generation, each with
  // the number of that deletion: a node object stamped before it is refused,
  // one made for a new node at the recycled address is not.
  std::unordered_map<const PathTrie *, uint64_t> removed;
};

struct vantrel_root_registry {
  std::mutex mutex;
  uint64_t next_serial = 0;
  std::unordered_map<const PathTrie *, vantrel_root_info> roots;
  // TrieVectors made from Python: a destroyed root is taken out of them.
  std::unordered_set<std::vector<PathTrie *> *> trie_vectors;
};

// Set once a destroy entry is called on an object that is still referenced
// (an explicit destroy, not the release of the last reference). Until then
// no argument can hold a destroyed object or be a view into one, and the
// per-call checks for that are skipped.
static bool vantrel_destroyed_explicitly = false;

static void vantrel_note_destroy(PyObject *input) {
  SwigPyObject *object = SWIG_Python_GetSwigThis(input);
  if (object != nullptr && Py_REFCNT(reinterpret_cast<PyObject *>(object)) > 0) {
    vantrel_destroyed_explicitly = true;
  }
}

static vantrel_root_registry &vantrel_roots() {
  static vantrel_root_registry *registry = new vantrel_root_registry;
  return *registry;
}

// True for a live root and for every node of a live root's tree. Nodes other
// than roots are found by walking the trees, which only error paths need.
static bool vantrel_node_is_live(const PathTrie *node) {
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.roots.count(node) != 0) return true;
  std::vector<const PathTrie *> pending;
  for (const auto &root : registry.roots) pending.push_back(root.first);
  while (!pending.empty()) {
    const PathTrie *current = pending.back();
    pending.pop_back();
    for (const auto &child : current->children()) {
      if (child.second == node) return true;
      pending.push_back(child.second);
    }
  }
  return false;
}

// A root argument that is not a live node was freed (its owner was released
// while an address or a borrowed proxy of it stayed behind). A live node that
// is not a root passes: the decoder's own check refuses it.
static void vantrel_require_live_root(const PathTrie *root, const std::string &where,
                                      const char *advice) {
  if (root != nullptr && !vantrel_node_is_live(root)) {
    throw std::invalid_argument(where + "root has been destroyed (" + advice + ")");
  }
}

static void vantrel_check_batch_roots(const std::vector<std::vector<std::vector<double> > > *batch,
                                      const std::vector<PathTrie *> *roots) {
  const size_t count = std::min(batch->size(), roots->size());
  for (size_t i = 0; i < count; ++i) {
    const std::string where = "batch item " + std::to_string(i) + ": ";
    const char *advice = "keep a reference to every PathTrie root while it is in a TrieVector";
    // A destroyed root leaves its TrieVector slots empty.
    if ((*roots)[i] == nullptr) {
      throw std::invalid_argument(where + "root is None or has been destroyed (" + advice + ")");
    }
    vantrel_require_live_root((*roots)[i], where, advice);
  }
}

// The root of a node of a live tree (the node itself for a root).
template <class Node>
static Node *vantrel_root_of(Node *node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// Nodes of this tree may have been deleted: objects of its nodes made before
// now are refused from here on.
static void vantrel_tree_changed(const PathTrie *root) {
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.roots.find(root);
  if (it != registry.roots.end()) {
    it->second.generation = ++registry.next_serial;
    it->second.removed.clear();
  }
}

// The number of the deletion of the node at this address in its tree's
// current generation (0: not deleted since).
static uint64_t vantrel_removal_of(const vantrel_root_info &info, const PathTrie *node) {
  auto it = info.removed.find(node);
  return it == info.removed.end() ? 0 : it->second;
}

static PathTrie *new_PathTrie() {
  std::unique_ptr<PathTrie> root(new PathTrie());
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const uint64_t serial = ++registry.next_serial;
  registry.roots[root.get()] = vantrel_root_info{serial, serial, nullptr, {}};
  return root.release();
}

static void vantrel_root_created(PyObject *result) {
  SwigPyObject *made = SWIG_Python_GetSwigThis(result);
  if (made == nullptr || made->ptr == nullptr) return;
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.roots.find(static_cast<PathTrie *>(made->ptr));
  if (it != registry.roots.end()) it->second.creator = reinterpret_cast<PyObject *>(made);
}

// A live root may be destroyed only through its creating object; any other
// object (a borrowed view, a node, a freed address) goes on to the checks of
// the conversion and of delete_PathTrie.
static bool vantrel_root_destroy_allowed(PyObject *input) {
  SwigPyObject *object = SWIG_Python_GetSwigThis(input);
  if (object == nullptr || object->ptr == nullptr || !object->own) return true;
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.roots.find(static_cast<PathTrie *>(object->ptr));
  return it == registry.roots.end() || it->second.creator == nullptr ||
         it->second.creator == reinterpret_cast<PyObject *>(object);
}

static void vantrel_trie_vector_made(std::vector<PathTrie *> *vector) {
  if (vector == nullptr) return;
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.trie_vectors.insert(vector);
}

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
  if (self->parent != nullptr) vantrel_root_of(self)->note_label(character);
  self->character = character;
}
static int PathTrie_character_get(PathTrie *self) { return self->character; }

// Only a live root may be destroyed: a node with a parent belongs to its
// tree, and an address that is no live node was freed already (a borrowed
// proxy given ownership would otherwise free its root a second time). The
// root leaves every TrieVector that holds it (the slot reads None), so a
// later root at the same address is never reached through that slot.
static void delete_PathTrie(PathTrie *self) {
  if (self == nullptr) return;
  {
    vantrel_root_registry &registry = vantrel_roots();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.roots.erase(self) != 0) {
      for (std::vector<PathTrie *> *vector : registry.trie_vectors) {
        std::replace(vector->begin(), vector->end(), self, static_cast<PathTrie *>(nullptr));
      }
      delete self;
      return;
    }
  }
  if (vantrel_node_is_live(self)) {
    throw std::invalid_argument(
        "delete_PathTrie: the node belongs to a tree (it has a parent); only a root can be destroyed");
  }
  throw std::invalid_argument("delete_PathTrie: the PathTrie has already been destroyed");
}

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
  const PathTrie *root = vantrel_root_of(self);
  std::vector<const PathTrie *> deleted;
  self->remove(PathTrie::thread_pool(), &deleted);
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.roots.find(root);
  if (it == registry.roots.end()) return;
  for (const PathTrie *node : deleted) it->second.removed[node] = ++registry.next_serial;
}
%}

class PathTrie {
 public:
  %extend {
    PathTrie();
    ~PathTrie();
  }
  %extend {
    // A node made here counts like the decoder's own: the root records its
    // label, which a later chunk with a scorer checks before decoding.
    PathTrie *get_path_trie(int new_char, bool reset = true) {
      // A negative label would read as a root (-1) or reach a scorer's text lookup.
      if (new_char < 0) {
        throw std::invalid_argument("PathTrie.get_path_trie: label ids are 0 or more, not " +
                                    std::to_string(new_char));
      }
      PathTrie *child = $self->get_path_trie(new_char, reset);
      if (child != nullptr) vantrel_root_of(child)->note_label(new_char);
      return child;
    }
  }
  PathTrie *get_path_vec(std::vector<int> &output);
  PathTrie *get_path_vec(std::vector<int> &output, int stop,
                         size_t max_steps = std::numeric_limits<size_t>::max());
  void iterate_to_vec(std::vector<PathTrie *> &nodes);
  void iterate_to_vec_only(std::vector<PathTrie *> &nodes);
  void set_dictionary(fst::StdVectorFst *dictionary);
  void set_matcher(std::shared_ptr<fst::SortedMatcher<fst::StdVectorFst> > matcher);
  bool is_empty();
  %extend {
    void remove();
  }

  float log_prob_b_prev;
  float log_prob_nb_prev;
  float log_prob_b_cur;
  float log_prob_nb_cur;
  float score;
  float approx_ctc;
  %extend {
    int character;
    PathTrie *parent;
  }
};

// Adding to the vocabulary may move its storage.
%exception RetriveStrEnumerateVocab::Add {
  VANTREL_TRANSLATE($action)
  vantrel_touch(&arg1->vocabulary);
}

// ---------------------------------------------------------------------------
// Containers.

%template(DoubleVector) std::vector<double>;
%template(IntVector) std::vector<int>;
%template(StringVector) std::vector<std::string>;
%template(VectorOfStructVectorDouble) std::vector<std::vector<double> >;
%template(VectorOfStructVectorInt) std::vector<std::vector<int> >;
%template(FloatVector) std::vector<float>;
%template(Pair) std::pair<float, std::vector<int> >;
%template(PairFloatVectorVector) std::vector<std::pair<float, std::vector<int> > >;
%template(PairDoubleVectorVector) std::vector<std::pair<double, std::vector<int> > >;
%template(PairDoubleVectorVector2) std::vector<std::vector<std::pair<double, std::vector<int> > > >;
%template(DoubleVector3) std::vector<std::vector<std::vector<double> > >;
%template(IntVector3) std::vector<std::vector<std::vector<int> > >;
%template(TrieVector) std::vector<PathTrie *>;
%template(BoolVector) std::vector<bool>;
%template(HotWordsMap) std::unordered_map<std::string, float>;

// A node object read out of a TrieVector by iteration carries its tree's
// stamp like one read by index, so a deleted node's object is refused even
// when its memory now holds another node.
%{
static bool vantrel_stamp_node(PyObject *result, bool verify);
namespace swig {
template <> struct traits_from<PathTrie *> {
  static PyObject *from(PathTrie *node) {
    PyObject *object = traits_from_ptr<PathTrie>::from(node, 0);
    if (object != nullptr && object != Py_None && !vantrel_stamp_node(object, true)) {
      Py_DECREF(object);
      return nullptr;
    }
    return object;
  }
};
}  // namespace swig
%}

%include "conversion.i"

// ---------------------------------------------------------------------------
// Bookkeeping behind the checks above.

%include "object_guards.i"

// ---------------------------------------------------------------------------
// Pair comparators (descending sort orders).

template <typename T1, typename T2>
bool pair_comp_first_rev(const std::pair<T1, T2> &a, const std::pair<T1, T2> &b);
template <typename T1, typename T2>
bool pair_comp_second_rev(const std::pair<T1, T2> &a, const std::pair<T1, T2> &b);

%template(IntDoublePairCompSecondRev) pair_comp_second_rev<int, double>;
%template(StringDoublePairCompSecondRev) pair_comp_second_rev<std::string, double>;
%template(DoubleStringPairCompFirstRev) pair_comp_first_rev<double, std::string>;

// ---------------------------------------------------------------------------
// Scorers and the vocabulary collector.

class HotWordsScorer {
 public:
  HotWordsScorer(const std::unordered_map<std::string, float> &hotwords_dict,
                 const std::vector<std::string> &char_list, int window_length = 4,
                 int SPACE_ID = -1, bool is_character_based = true);
  ~HotWordsScorer();
  std::pair<int, std::vector<std::string> > make_ngram(PathTrie *prefix);
  std::string vec2str(const std::vector<int> &labels);
  float get_hotwords_score(const std::vector<std::string> &words, int begin_index);

  std::unordered_map<std::string, float> hotwords_dict;
  int window_length;
  int SPACE_ID;
  bool is_character_based;
  std::vector<std::string> char_list;
};

class RetriveStrEnumerateVocab {
 public:
  RetriveStrEnumerateVocab();
  void Add(lm::WordIndex index, const StringPiece &str);
  std::vector<std::string> vocabulary;
};

// The lexicon handle: the scorer keeps its own shared copy of a live scorer's
// lexicon, so no assignment can free an automaton twice; None drops it.
%typemap(in, noblock=1) void *dictionary (int res = 0) {
  $1 = 0;
  res = SWIG_ConvertPtr($input, %as_voidptrptr(&$1), 0, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
}

%{
static void *Scorer_dictionary_get(Scorer *self) { return self->dictionary; }
static void Scorer_dictionary_set(Scorer *self, void *dictionary) {
  try {
    self->replace_dictionary(dictionary);
  } catch (const std::invalid_argument &e) {
    // Not a lexicon: a wrong type of object, which Python reports as TypeError.
    throw vantrel_type_error(e.what());
  }
}
%}

class Scorer {
 public:
  Scorer(double alpha, double beta, const std::string &lm_path,
         const std::vector<std::string> &char_list);
  ~Scorer();
  double get_log_cond_prob(const std::vector<std::string> &words);
  double get_sent_log_prob(const std::vector<std::string> &words);
  size_t get_max_order() const;
  size_t get_dict_size() const;
  bool is_character_based() const;
  void reset_params(float alpha, float beta);
  std::vector<std::string> make_ngram(PathTrie *prefix);
  std::vector<std::string> split_labels(const std::vector<int> &labels);

  double alpha;
  double beta;
  %extend {
    void *dictionary;
  }
};

// ---------------------------------------------------------------------------
// Decoders and label-to-text mapping.

// A root read back from a TrieVector (or an address in one) is borrowed and
// may have been freed with its owner: check it before the decoder follows it.
%exception ctc_beam_search_decoder {
  VANTREL_TRANSLATE(vantrel_require_live_root(arg3, "ctc_beam_search_decoder: ",
                        "a PathTrie read from a TrieVector is valid only while the "
                        "Python object that created the root lives");
                    vantrel_tree_changed(arg3);
                    $action)
}
%exception ctc_beam_search_decoder_batch {
  VANTREL_TRANSLATE(vantrel_check_batch_roots(arg1, arg3);
                    vantrel_trees_changed(arg1, arg3);
                    $action)
}

std::vector<std::pair<double, std::vector<int> > > ctc_beam_search_decoder(
    const std::vector<std::vector<double> > &candidate_log_probs,
    const std::vector<std::vector<int> > &candidate_labels, PathTrie &root,
    const bool is_first_chunk, size_t beam_size, int blank_label = 0, int space_label = -1,
    double mass_cutoff = 0.999, Scorer *lm_scorer = NULL, HotWordsScorer *hotword_scorer = NULL);

std::vector<std::vector<std::pair<double, std::vector<int> > > > ctc_beam_search_decoder_batch(
    const std::vector<std::vector<std::vector<double> > > &candidate_log_probs,
    const std::vector<std::vector<std::vector<int> > > &candidate_labels,
    std::vector<PathTrie *> &roots, const std::vector<bool> &is_first_chunks,
    size_t beam_size, size_t num_threads, int blank_label = 0, int space_label = -1,
    double mass_cutoff = 0.999, Scorer *lm_scorer = NULL, HotWordsScorer *hotword_scorer = NULL);

std::string map_sent(const std::vector<int> &label_ids, const std::vector<std::string> &char_list,
                     bool collapse = false, int blank_label = 0);

std::vector<std::string> map_batch(const std::vector<std::vector<int> > &label_id_batch,
                                   const std::vector<std::string> &char_list,
                                   size_t num_threads, bool collapse = false,
                                   int blank_label = 0);

// ---------------------------------------------------------------------------
// Read-only globals in cvar.

%immutable;
const double OOV_SCORE;
const std::string START_TOKEN;
const std::string UNK_TOKEN;
const std::string END_TOKEN;
%mutable;

// ---------------------------------------------------------------------------
// Attach entries. The runtime's attach step crashes (it drops a null result)
// when an instance that already has a native object is given something that
// is not one; check that case first and raise the runtime's own TypeError.

%{
static PyObject *vantrel_swiginit(PyObject *, PyObject *args) {
  PyObject *obj[2];
  if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, obj)) return NULL;
  if (SWIG_Python_GetSwigThis(obj[0]) && !SwigPyObject_Check(obj[1])) {
    PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
    return NULL;
  }
  return SWIG_Python_InitShadowInstance(args);
}
%}

%init %{
  {
    static PyMethodDef attach_defs[64];
    size_t count = 0;
    for (PyMethodDef *def = SwigMethods; def->ml_name && count < 64; ++def) {
      size_t len = std::strlen(def->ml_name);
      if (len <= 9 || std::strcmp(def->ml_name + len - 9, "_swiginit") != 0) continue;
      attach_defs[count] = *def;
      attach_defs[count].ml_meth = vantrel_swiginit;
      PyObject *entry = PyCFunction_NewEx(&attach_defs[count], NULL, NULL);
      if (!entry || PyDict_SetItemString(d, def->ml_name, entry) != 0) {
        Py_XDECREF(entry);
        return -1;
      }
      Py_DECREF(entry);
      ++count;
    }
  }
%}
