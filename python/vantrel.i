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
// (errors.i), so a bad call cannot end the interpreter.
//
// The safety layer, one file per hazard, each opening with its rule:
//   lifetimes.i   objects in use during a call, ownership, views
//   conversion.i  the one way a Python object becomes a pointer or a vector
//   errors.i      refusal and exception texts
//   nodes.i       whether a PathTrie object still stands for a node
//   iterators.i   container iterators and the storage they point into
//
// Hooks of those mechanisms in this file: the module's entry point
// PyInit__vantrel (one interpreter, below), the "self" typemaps (destroy
// entries and `it += n` take the native object over: lifetimes.i), the
// attach entries' replacement vantrel_swiginit (chain rules and the runtime
// object test of conversion.i), and the %exception and typemap blocks of
// the containers, iterators, nodes and decoders (iterators.i, nodes.i).
%module vantrel

// The generated runtime, and with it what the layer below relies on (the
// runtime object's fields and methods, the conversion macros it redefines),
// is that of one SWIG release.
#if SWIG_VERSION != 0x040401
#error "vantrel's interface is written for SWIG 4.4.1 exactly: install it with 'pip install swig==4.4.1'"
#endif

// Defaults stay in C++: proxies forward their positional arguments as given,
// so a call from Python reads (and fails) exactly like the flat entry.
%feature("python:cdefaultargs");

%{
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ctc_beam_search_decoder.h"
#include "decoder_utils.h"
#include "hotwords.h"
#include "lm/exceptions.h"
#include "path_trie.h"
#include "scorer.h"
#include "tokens.h"
%}

%include "lifetimes.i"
%include "conversion.i"
%include "errors.i"

// One interpreter. The runtime's state is the process's, made by the first
// import: its object types, the name "this", the shared type table and the
// proxy classes registered in it. A second interpreter would read the main
// one's objects, and its own proxy classes would replace the main one's
// until it ends. So the module is imported by the main interpreter only;
// elsewhere the import fails before anything of the runtime is made or
// changed. The generated initialisation runs under another name.
%{
#undef SWIG_init
#define SWIG_init vantrel_module_init
extern "C" SWIGEXPORT PyObject *vantrel_module_init(void);

PyMODINIT_FUNC PyInit__vantrel(void) {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError,
                    "vantrel can only be imported by the main interpreter: its native runtime state is "
                    "shared by the whole process, not kept per interpreter");
    return nullptr;
  }
  return vantrel_module_init();
}
%}

%insert("runtime") %{
#include <stdexcept>

// A slice the interpreter refused (step 0, a bound that is no integer): its
// error is raised already, and the entry fails with it as it stands.
struct vantrel_slice_refused : std::invalid_argument {
  vantrel_slice_refused() : std::invalid_argument("slice refused") {}
};

// The slice entries of every vector class resolve their slice here, as a list
// does: bounds beyond the vector, also beyond the range of an index, clamp to
// it. (The interpreter's PySlice_GetIndices, which they call, leaves such a
// bound unread with an OverflowError set and reports it in a result they do
// not look at.)
static int vantrel_slice_indices(PyObject *slice, Py_ssize_t size, Py_ssize_t *start, Py_ssize_t *stop,
                                 Py_ssize_t *step) {
  if (PySlice_Unpack(slice, start, stop, step) < 0) throw vantrel_slice_refused();
  PySlice_AdjustIndices(size, start, stop, *step);
  return 0;
}
#define PySlice_GetIndices vantrel_slice_indices
%}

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

// The object a method is called on. A destroy entry takes the native object
// away from its Python object (lifetimes.i: deferred while a running call
// uses it), and `it += n` hands it over once the step is done; both need an
// object that owns it. A destroyed object converts to null here, refused
// below with the null-reference TypeError.
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0) {
  if ($disown) {
    res = vantrel_take_over($input, &argp, $descriptor, "$symname", $argnum, "$type");
    if (res == 0) return SWIG_Py_Void();  // deferred to the end of the calls that use it
    if (res < 0) SWIG_fail;
  } else {
    res = SWIG_ConvertPtr($input, &argp, $descriptor, VANTREL_POINTER_SELF);
    if (!SWIG_IsOK(res)) {
      %argument_fail(res, "$type", $symname, $argnum);
    }
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if ($disown && $1 && std::strncmp("$symname", "delete_", 7) == 0) vantrel_on_destroy($1);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) SWIGTYPE *self {
  void *vptr = 0;
  int res = SWIG_ConvertPtr($input, &vptr, $descriptor, VANTREL_POINTER_SELF);
  $1 = SWIG_CheckState(res);
}

// None (or a destroyed object) as the object of a method, getter or setter
// would be followed by the operation: refuse it up front. A destroy entry
// given None does nothing.
%typemap(check, noblock=1) SWIGTYPE *self {
  if (std::strncmp("$symname", "delete_", 7) != 0 && !$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
}
%define VANTREL_REQUIRE_OBJECT
  if (!$1) {
    %argument_nullref("$type", $symname, $argnum);
  }
%enddef

// A container passed by non-const reference may come back changed in shape:
// iterators over it made before then must not follow the old storage.
%typemap(argout, noblock=1) SWIGTYPE & {
  vantrel_touch($1);
}
%typemap(argout) const SWIGTYPE &, PathTrie & ""

// The prefix both make_ngram walk, and container values stored by setters.
%typemap(check, noblock=1) fst::StdVectorFst *dictionary, PathTrie *prefix {
  VANTREL_REQUIRE_OBJECT
}
// Assigning a member container replaces its contents: iterators over the
// member made before are refused afterwards.
%typemap(check, noblock=1) std::unordered_map<std::string, float> *hotwords_dict,
    std::vector<std::string> *char_list,
    std::vector<std::string> *vocabulary,
    std::vector<int> *second {
  VANTREL_REQUIRE_OBJECT
  if (arg1) vantrel_touch(&arg1->$1_name);
}

// A view into an object (a member container, a node of a tree) keeps that
// object's runtime object alive, so releasing the owner first cannot leave
// the view reading freed memory.
%typemap(ret, noblock=1) std::unordered_map<std::string, float> *hotwords_dict,
    std::vector<std::string> *char_list,
    std::vector<std::string> *vocabulary,
    std::vector<int> *second {
  if (!vantrel_link_view($result, $self)) {
    Py_DECREF($result);
    $result = NULL;
    SWIG_fail;
  }
}
// A node found from a node: stamped from its tree, holding the tree's root.
%typemap(out, noblock=1) PathTrie *get_path_trie, PathTrie *get_path_vec, PathTrie *parent {
  $result = vantrel_found_node($1, $self);
  if (!$result) SWIG_fail;
}
// A node read back from a TrieVector: stamped with its slot's proof, or None
// (nodes.i).
%typemap(out, noblock=1) std::vector<PathTrie *>::value_type {
  $result = vantrel_slot_node($1, nullptr);  // no slot known: None
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) std::vector<PathTrie *>::value_type __getitem__ {
  $result = vantrel_slot_node($1, vantrel_slot_at(arg1, vantrel_slot_index(arg1, arg2)));
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) std::vector<PathTrie *>::value_type front {
  $result = vantrel_slot_node($1, vantrel_slot_at(arg1, 0));
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) std::vector<PathTrie *>::value_type back {
  $result = vantrel_slot_node($1, vantrel_slot_at(arg1, arg1->size() - 1));
  if (!$result) SWIG_fail;
}
%typemap(out, noblock=1) std::vector<PathTrie *>::value_type pop {
  $result = vantrel_slot_node($1, vantrel_slot_popped(arg1));
  if (!$result) SWIG_fail;
}
// The root's creating object is the one that may destroy it.
%typemap(ret, noblock=1) PathTrie *PathTrie {
  vantrel_root_created($result);
}

// Element handles of PairDoubleVectorVector hold their own copy of the
// element (lifetimes.i).
%typemap(out, noblock=1) const std::pair<double, std::vector<int> > & {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  if (!vantrel_detach_element($result)) {
    Py_XDECREF($result);
    $result = NULL;
    SWIG_fail;
  }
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
// `it += n` and `it -= n` hand the native iterator over to their result, once
// the step is done: a refused step leaves it with its object.
%define VANTREL_ITER_HAND_OVER(NAME, CHECK)
%exception swig::SwigPyIterator::NAME {
  if (!CHECK) SWIG_fail;
  VANTREL_TRANSLATE($action)
  vantrel_hand_over(swig_obj[0]);
}
%enddef
VANTREL_ITER_HAND_OVER(operator +=, %arg(vantrel_iter_check(arg1, vantrel_iter_move, arg2)))
VANTREL_ITER_HAND_OVER(operator -=, %arg(vantrel_iter_check(arg1, vantrel_iter_move, vantrel_negate(arg2))))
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
// Prefix tree node (its operations and checks: nodes.i).

%include "nodes.i"

// A node's parent is fixed by its tree (nodes.i): the setter takes no
// ownership from the object given.
%typemap(in, noblock=1) PathTrie *parent (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

// Nodes iterate_to_vec appends are stamped in their slots (nodes.i).
%define VANTREL_GATHERS(METHOD)
%exception PathTrie::METHOD {
  VANTREL_TRANSLATE(const size_t before = arg2->size(); $action vantrel_slots_gathered(arg2, before);)
}
%enddef
VANTREL_GATHERS(iterate_to_vec)
VANTREL_GATHERS(iterate_to_vec_only)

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
      if (child != nullptr) vantrel_call_tree()->note_label(new_char);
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

// The container entries' own errors; a refused slice's error stands as raised.
%typemap(throws, noblock=1) std::invalid_argument {
  if (dynamic_cast<const vantrel_slice_refused *>(&$1) != nullptr) SWIG_fail;
  SWIG_exception_fail(SWIG_ValueError, $1.what());
}

// Slices of every vector class, as a list's. Being better matches, these
// templates take the place of the runtime's slice helpers. A TrieVector keeps
// its slot table in step: the same positions are read, replaced or removed
// there (a hook no other class has).
%{
// The positions a slice selects, its bounds clamped as a list clamps them:
// count of them from first, step apart.
struct vantrel_selection {
  std::ptrdiff_t first;
  size_t count;
  std::ptrdiff_t step;
  size_t at(size_t k) const { return static_cast<size_t>(first + static_cast<std::ptrdiff_t>(k) * step); }
};

static vantrel_selection vantrel_select(std::ptrdiff_t i, std::ptrdiff_t j, Py_ssize_t step, size_t size) {
  if (step == 0) throw std::invalid_argument("slice step cannot be zero");
  const std::ptrdiff_t low = step > 0 ? 0 : -1, high = static_cast<std::ptrdiff_t>(size) + low;
  i = std::min(std::max(i, low), high);
  j = std::min(std::max(j, low), high);
  const std::ptrdiff_t span = step > 0 ? j - i : i - j;
  const std::ptrdiff_t stride = step > 0 ? step : -step;
  return vantrel_selection{i, span <= 0 ? 0 : static_cast<size_t>((span - 1) / stride + 1), step};
}

template <class T>
std::vector<T> vantrel_taken(const std::vector<T> &v, const vantrel_selection &s) {
  if (s.step == 1) return std::vector<T>(v.begin() + s.first, v.begin() + s.first + s.count);
  std::vector<T> out;
  out.reserve(s.count);
  for (size_t k = 0; k < s.count; ++k) out.push_back(v[s.at(k)]);
  return out;
}

// Room first (growing as insert would), so that the changes of the vector
// and of its table that follow cannot fail half done.
template <class T>
void vantrel_make_room(std::vector<T> &v, const vantrel_selection &s, size_t given) {
  if (s.step != 1 || given <= s.count) return;
  const size_t need = v.size() - s.count + given;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

template <class T>
void vantrel_replaced(std::vector<T> &v, const vantrel_selection &s, const std::vector<T> &given) {
  if (s.step != 1) {
    for (size_t k = 0; k < s.count; ++k) v[s.at(k)] = given[k];
    return;
  }
  const auto first = v.begin() + s.first;
  const size_t kept = std::min(s.count, given.size());
  std::copy(given.begin(), given.begin() + kept, first);
  if (given.size() > s.count) {
    v.insert(first + kept, given.begin() + kept, given.end());
  } else {
    v.erase(first + kept, first + s.count);
  }
}

template <class T>
void vantrel_removed(std::vector<T> &v, const vantrel_selection &s) {
  if (s.count == 0) return;
  if (s.step == 1) {
    v.erase(v.begin() + s.first, v.begin() + s.first + s.count);
    return;
  }
  // One pass over the positions from the lowest selected one.
  const size_t low = s.step > 0 ? s.at(0) : s.at(s.count - 1);
  const size_t stride = static_cast<size_t>(s.step > 0 ? s.step : -s.step);
  size_t kept = low;
  for (size_t r = low; r < v.size(); ++r) {
    const size_t d = r - low;
    if (d % stride != 0 || d / stride >= s.count) v[kept++] = std::move(v[r]);
  }
  v.erase(v.begin() + kept, v.end());
}

static void vantrel_extended_fits(const vantrel_selection &s, size_t given) {
  if (s.step == 1 || given == s.count) return;
  char msg[1024];
  PyOS_snprintf(msg, sizeof(msg), "attempt to assign sequence of size %lu to extended slice of size %lu",
                (unsigned long)given, (unsigned long)s.count);
  throw std::invalid_argument(msg);
}

// The table a vector keeps slot for slot beside its elements, and the slots
// of a vector given: none, but for a TrieVector (nodes.i).
template <class T> std::vector<bool> *vantrel_table(const std::vector<T> *) { return nullptr; }
static std::vector<vantrel_slot> *vantrel_table(const vantrel_trie_vector *v) { return &vantrel_slots(v).slots; }
template <class T> std::vector<bool> vantrel_slots_of(const std::vector<T> &) { return {}; }

// A TrieVector entry changed the vector at index: removed slots went, and the
// elements that now stand in their place hold nodes the call converted. A
// table out of step with the vector reads no proof from then on.
static void vantrel_slots_spliced(const vantrel_trie_vector *v, size_t index, size_t removed, size_t before) {
  std::vector<vantrel_slot> &slots = vantrel_trees().slot_tables[v].slots;
  if (slots.size() != before || index + removed > before || v->size() + removed < before) {
    slots.assign(v->size(), vantrel_no_slot);
    return;
  }
  const size_t added = v->size() + removed - before;
  const auto at = slots.begin() + index;
  if (added > removed) {
    slots.insert(at + removed, added - removed, vantrel_no_slot);
  } else {
    slots.erase(at + added, at + removed);
  }
  for (size_t i = index; i < index + added; ++i) {  // one voucher lookup for a run of one node
    slots[i] = i > index && (*v)[i] == (*v)[i - 1] ? slots[i - 1] : vantrel_slot_converted((*v)[i]);
  }
}
// pop keeps the slot it took out, for its result.
static void vantrel_slots_popped(const vantrel_trie_vector *v, size_t before) {
  vantrel_slot_table &table = vantrel_trees().slot_tables[v];
  table.popped = table.slots.size() == before && before == v->size() + 1 ? table.slots.back() : vantrel_no_slot;
  vantrel_slots_spliced(v, v->size(), 1, before);
}

namespace swig {
template <class T>
std::vector<T> *getslice(const std::vector<T> *self, std::ptrdiff_t i, std::ptrdiff_t j, Py_ssize_t step) {
  const vantrel_selection s = vantrel_select(i, j, step, self->size());
  std::unique_ptr<std::vector<T> > result(new std::vector<T>());
  if (auto *table = vantrel_table(self)) *vantrel_table(result.get()) = vantrel_taken(*table, s);  // while it is empty
  *result = vantrel_taken(*self, s);
  return result.release();
}
template <class T>
void setslice(std::vector<T> *self, std::ptrdiff_t i, std::ptrdiff_t j, Py_ssize_t step, const std::vector<T> &is) {
  const vantrel_selection s = vantrel_select(i, j, step, self->size());
  vantrel_extended_fits(s, is.size());
  // Read whole before the vector changes, as a list does: it may be given itself.
  const std::vector<T> copy = &is == self ? is : std::vector<T>();
  const std::vector<T> &given = &is == self ? copy : is;
  const auto given_slots = vantrel_slots_of(is);
  auto *table = vantrel_table(self);
  vantrel_make_room(*self, s, given.size());
  if (table) vantrel_make_room(*table, s, given.size());
  vantrel_replaced(*self, s, given);
  if (table) vantrel_replaced(*table, s, given_slots);
}
template <class T>
void delslice(std::vector<T> *self, std::ptrdiff_t i, std::ptrdiff_t j, Py_ssize_t step) {
  const vantrel_selection s = vantrel_select(i, j, step, self->size());
  auto *table = vantrel_table(self);  // in step with the vector as it is
  vantrel_removed(*self, s);
  if (table) vantrel_removed(*table, s);
}
}  // namespace swig
%}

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
// TrieVector slots carry their proofs in a table beside the vector (nodes.i):
// every entry that changes the vector changes the table the same way, once
// its own operation succeeded.
%define VANTREL_SLOTS(METHOD, BEFORE, AFTER)
%exception std::vector<PathTrie *>::METHOD {
  vantrel_shape_guard<std::remove_pointer<decltype(arg1)>::type> guard(arg1);
  VANTREL_TRANSLATE(%arg(const size_t vantrel_before = arg1->size(); BEFORE $action AFTER))
}
%enddef
%define VANTREL_SPLICES(METHOD, AT, REMOVED)
VANTREL_SLOTS(METHOD, const size_t vantrel_at = AT;,
              if (vantrel_at != static_cast<size_t>(-1)) vantrel_slots_spliced(arg1, vantrel_at, REMOVED, vantrel_before);)
%enddef
VANTREL_SPLICES(append, vantrel_before, 0)
VANTREL_SPLICES(push_back, vantrel_before, 0)
VANTREL_SLOTS(pop, , vantrel_slots_popped(arg1, vantrel_before);)
VANTREL_SPLICES(insert, arg2 - arg1->begin(), 0)
VANTREL_SPLICES(erase, arg2 - arg1->begin(), vantrel_before - arg1->size())
VANTREL_SPLICES(resize, std::min<size_t>(vantrel_before, arg2), vantrel_before - std::min<size_t>(vantrel_before, arg2))
VANTREL_SPLICES(assign, 0, vantrel_before)
VANTREL_SPLICES(clear, 0, vantrel_before)
VANTREL_SPLICES(__setitem__, vantrel_slot_index(arg1, arg2), 1)
VANTREL_SPLICES(__delitem__, vantrel_slot_index(arg1, arg2), 1)
%exception std::vector<PathTrie *>::pop_back {
  if (arg1->empty()) {
    PyErr_SetString(PyExc_IndexError, "pop_back from empty container");
    SWIG_fail;
  }
  vantrel_shape_guard<std::remove_pointer<decltype(arg1)>::type> guard(arg1);
  VANTREL_TRANSLATE(const size_t vantrel_before = arg1->size(); $action vantrel_slots_popped(arg1, vantrel_before);)
}
%exception std::vector<PathTrie *>::swap {
  VANTREL_TRANSLATE($action vantrel_slots_swapped(arg1, arg2);)
  vantrel_touch(arg1);
}
// A new vector: its nodes were converted by this call, or (a copy of a
// TrieVector) carry that vector's proofs, set once it is made.
%exception std::vector<PathTrie *>::vector {
  VANTREL_TRANSLATE($action vantrel_trees().slot_tables[result].slots.clear(); vantrel_slots_spliced(result, 0, 0, 0);)
}
%typemap(argout, noblock=1) const std::vector<PathTrie *> &other {
  vantrel_slots_copied(result, vantrel_slots_of(*$1));
}

// A slice read is a new owning TrieVector, made without the runtime's cost
// of marking the class as modified (nodes.i).
%typemap(out, noblock=1) std::vector<PathTrie *> *__getitem__, std::vector<PathTrie *> *__getslice__ {
  $result = SWIG_Python_NewPointerObj(nullptr, $1, $descriptor, SWIG_POINTER_OWN | SWIG_POINTER_NOSHADOW);
  if ($result) $result = vantrel_instance($result, $descriptor);
  if (!$result) SWIG_fail;
}

%template(TrieVector) std::vector<PathTrie *>;
%template(BoolVector) std::vector<bool>;
%template(HotWordsMap) std::unordered_map<std::string, float>;

%fragment("vantrel_sequences");

// A node object read out of a TrieVector by iteration carries its slot's
// proof like one read by index (nodes.i): the element read is the slot.
%{
namespace swig {
template <> struct traits_from<PathTrie *> {
  static PyObject *from(PathTrie *const &node) { return vantrel_iterated_node(node); }
};
}  // namespace swig
%}
%include "iterators.i"

%{
// A destroyed TrieVector's table goes with it.
static void vantrel_on_destroy(std::vector<PathTrie *> *v) {
  vantrel_forget_container(v);
  vantrel_slots_gone(v);
}
%}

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

// A decode may delete nodes of its tree (nodes.i): every check of the call
// runs first (batch roots are addresses, each checked for its slot's proof;
// the trees in use; the decoder's own checks), and only then do the trees
// decoded move on: a single decode's before it runs, a batch's once it ran
// (a batch whose workers could not start decoded nothing, and its trees
// stay as they were). The scorers take part in the decoder's checks; an
// overload without them has none (the root's check clears what the last
// call left).
%{
struct vantrel_decode_scorers {
  const Scorer *lm = nullptr;
  const HotWordsScorer *hotwords = nullptr;
};
static thread_local vantrel_decode_scorers vantrel_scorers_given;
%}
%typemap(check, noblock=1) PathTrie &root, std::vector<PathTrie *> &roots {
  vantrel_scorers_given = vantrel_decode_scorers();
}
%typemap(check, noblock=1) Scorer *lm_scorer {
  vantrel_scorers_given.lm = $1;
}
%typemap(check, noblock=1) HotWordsScorer *hotword_scorer {
  vantrel_scorers_given.hotwords = $1;
}
%exception ctc_beam_search_decoder {
  VANTREL_TRANSLATE(vantrel_decode_begins(arg1, arg2, arg3, arg5, vantrel_scorers_given.lm,
                                          vantrel_scorers_given.hotwords); $action)
}
%exception ctc_beam_search_decoder_batch {
  VANTREL_TRANSLATE(vantrel_batch_begins(arg1, arg2, arg3, arg4, arg5, arg6, vantrel_scorers_given.lm,
                                         vantrel_scorers_given.hotwords);
                    try {
                      $action
                    } catch (const BatchNotStarted &) {
                      throw;
                    } catch (...) {
                      vantrel_batch_decoded(arg1, arg3);
                      throw;
                    }
                    vantrel_batch_decoded(arg1, arg3);)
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
// These entries replace the table's in the module, so they open their call
// frame themselves.

%{
static PyObject *vantrel_swiginit_in(PyObject *, PyObject *args) {
  PyObject *obj[2];
  if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, obj)) return NULL;
  if (SwigPyObject *sthis = SWIG_Python_GetSwigThis(obj[0])) {
    // The chain rules of conversion.i apply to this append as to any other.
    if (!SwigPyObject_Check(obj[1])) {
      PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
      return NULL;
    }
    return vantrel_append(reinterpret_cast<PyObject *>(sthis), obj[1]);
  }
  const vantrel_call *call = vantrel_running_call();
  if (call != nullptr && call->refusal.type != nullptr) {  // a malformed object: the runtime's own lookup would not end
    PyErr_SetString(call->refusal.type, call->refusal.why);
    return NULL;
  }
  // What the runtime's attach step does for an instance without a native
  // object: obj becomes its "this", unexamined.
  if (SWIG_Python_SetSwigThis(obj[0], obj[1]) != 0) return NULL;
  return SWIG_Py_Void();
}

static PyObject *vantrel_swiginit(PyObject *self, PyObject *args) {
  return vantrel_framed(vantrel_swiginit_in, self, args);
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
