// Iterators: a container's iterator objects and the storage they point into.
//
// Hazard: an iterator object keeps a raw position in a container's storage;
// any change of the container's size or storage, or its destruction, leaves
// it pointing into freed memory, and a step outside the container reads or
// frees what is not there. A step refused after the native iterator was
// taken from its object kills the iterator and leaks it.
//
// Rule: every container that Python reaches has a shape generation, changed
// by every entry that may move its storage (size, capacity, storage address
// or bucket count changed), by arguments passed by non-const reference, by
// member setters, swap and destruction; numbers are never reused. Every
// iterator object is recorded with its container and that container's
// generation then. Before every read, step, copy, distance, comparison and
// erase/insert position, the iterator is checked against its container and
// the step against the container's bounds; nothing changes before that, and
// `it += n` hands the iterator over to its result only once the step is
// done. Storing into existing elements keeps iterators valid, as in a Python
// list or dict.
//
// Relied on by the container typemaps and %exception blocks of vantrel.i.
// Everything here runs under the interpreter lock; the tables are never
// destroyed, so objects released late in interpreter shutdown still find
// them.

%{
#include <cstdint>
#include <type_traits>

// Each container that Python reaches has a shape generation, changed by
// every entry that may move its storage and by its destruction; an iterator
// object made at another generation is refused. Numbers are never reused,
// so a new container at a freed address does not match old iterators.
// Only containers that an iterator object was made for have an entry (the
// others read 0, which no iterator holds); a destroyed container's entry
// goes, so the table holds no more entries than there are such containers.
struct vantrel_generation_table {
  uint64_t counter = 0;
  std::unordered_map<const void *, uint64_t> of;
};

static vantrel_generation_table &vantrel_generations() {
  static vantrel_generation_table *table = new vantrel_generation_table;
  return *table;
}

static uint64_t vantrel_generation(const void *container) {
  vantrel_generation_table &table = vantrel_generations();
  auto it = table.of.find(container);
  return it == table.of.end() ? 0 : it->second;
}

static void vantrel_bump(const void *container) {
  vantrel_generation_table &table = vantrel_generations();
  auto it = table.of.find(container);
  if (it != table.of.end()) it->second = ++table.counter;
}

// The generation an iterator object made now holds (never 0).
static uint64_t vantrel_generation_iterated(const void *container) {
  vantrel_generation_table &table = vantrel_generations();
  auto found = table.of.try_emplace(container, 0);
  if (found.second) found.first->second = ++table.counter;
  return found.first->second;
}

// A destroyed container: no iterator object made before matches what comes
// at its address later (it reads 0, or a number taken then).
static void vantrel_forget_container(const void *container) { vantrel_generations().of.erase(container); }

template <class T, class A>
void vantrel_touch(std::vector<T, A> *container) { if (container) vantrel_bump(container); }
template <class K, class V, class H, class E, class A>
void vantrel_touch(std::unordered_map<K, V, H, E, A> *container) { if (container) vantrel_bump(container); }
template <class T>
void vantrel_touch(T *) {}


struct vantrel_shape {
  uintptr_t storage = 0;
  size_t size = 0;
  size_t capacity = 0;
  bool operator==(const vantrel_shape &o) const {
    return storage == o.storage && size == o.size && capacity == o.capacity;
  }
};
template <class T, class A>
vantrel_shape vantrel_shape_of(const std::vector<T, A> *v) {
  return {reinterpret_cast<uintptr_t>(v->data()), v->size(), v->capacity()};
}
// Bits have no address of their own: a bit vector's storage is known by its
// capacity, which every reallocation changes (swap bumps the generation
// itself).
template <class A>
vantrel_shape vantrel_shape_of(const std::vector<bool, A> *v) {
  return {0, v->size(), v->capacity()};
}
template <class K, class V, class H, class E, class A>
vantrel_shape vantrel_shape_of(const std::unordered_map<K, V, H, E, A> *m) {
  return {0, m->size(), m->bucket_count()};
}

// Bumps the container's generation when the entry changed its shape.
template <class C>
struct vantrel_shape_guard {
  C *container;
  vantrel_shape before;
  explicit vantrel_shape_guard(C *c) : container(c) {
    if (container) before = vantrel_shape_of(container);
  }
  ~vantrel_shape_guard() {
    // Not while a thread ended inside the entry unwinds without the interpreter lock.
    if (container && !(vantrel_shape_of(container) == before) && vantrel_python_usable()) vantrel_bump(container);
  }
};

// Destroying an object ends the generation of every container it holds.
template <class T, class A>
void vantrel_on_destroy(std::vector<T, A> *v) { vantrel_forget_container(v); }
template <class K, class V, class H, class E, class A>
void vantrel_on_destroy(std::unordered_map<K, V, H, E, A> *m) { vantrel_forget_container(m); }
static void vantrel_on_destroy(HotWordsScorer *h) {
  vantrel_forget_container(&h->hotwords_dict);
  vantrel_forget_container(&h->char_list);
}
static void vantrel_on_destroy(RetriveStrEnumerateVocab *r) { vantrel_forget_container(&r->vocabulary); }
static void vantrel_on_destroy(std::pair<float, std::vector<int> > *p) { vantrel_forget_container(&p->second); }
template <class T>
void vantrel_on_destroy(T *) {}

// Iterator objects: the container each belongs to, its generation then, and
// how to find the iterator's position (0 to size; reverse iterators count
// from the back).
struct vantrel_iter_info {
  const void *container;
  uint64_t generation;
  bool closed;
  bool forward_only;
  ptrdiff_t (*position)(const swig::SwigPyIterator *, const void *);
  size_t (*size)(const void *);
};

static std::unordered_map<const swig::SwigPyIterator *, vantrel_iter_info> &vantrel_iters() {
  static auto *iters = new std::unordered_map<const swig::SwigPyIterator *, vantrel_iter_info>;
  return *iters;
}

template <class C>
ptrdiff_t vantrel_vector_position(const swig::SwigPyIterator *it, const void *container) {
  C &v = *const_cast<C *>(static_cast<const C *>(container));
  if (auto *f = dynamic_cast<const swig::SwigPyIterator_T<typename C::iterator> *>(it)) {
    return f->get_current() - v.begin();
  }
  if (auto *r = dynamic_cast<const swig::SwigPyIterator_T<typename C::reverse_iterator> *>(it)) {
    return v.end() - r->get_current().base();
  }
  return -1;
}

template <class C>
ptrdiff_t vantrel_map_position(const swig::SwigPyIterator *it, const void *container) {
  C &m = *const_cast<C *>(static_cast<const C *>(container));
  auto *f = dynamic_cast<const swig::SwigPyIterator_T<typename C::iterator> *>(it);
  if (f == nullptr) return -1;
  ptrdiff_t position = 0;
  for (auto i = m.begin();; ++i, ++position) {
    if (i == f->get_current()) return position;
    if (i == m.end()) return -1;
  }
}

template <class C>
size_t vantrel_size_of(const void *container) { return static_cast<const C *>(container)->size(); }

static swig::SwigPyIterator *vantrel_iter_of(PyObject *result) {
  void *pointer = nullptr;
  if (!SWIG_IsOK(SWIG_ConvertPtr(result, &pointer, swig::SwigPyIterator::descriptor(), 0))) {
    PyErr_Clear();
    return nullptr;
  }
  return static_cast<swig::SwigPyIterator *>(pointer);
}

static void vantrel_iter_register(PyObject *result, const void *container, bool closed,
                                  bool forward_only,
                                  ptrdiff_t (*position)(const swig::SwigPyIterator *, const void *),
                                  size_t (*size)(const void *)) {
  swig::SwigPyIterator *it = vantrel_iter_of(result);
  if (it == nullptr) return;
  vantrel_iters()[it] = vantrel_iter_info{container, vantrel_generation_iterated(container), closed,
                                          forward_only, position, size};
}

template <class T, class A>
void vantrel_iter_made(PyObject *result, std::vector<T, A> *container, bool closed) {
  typedef std::vector<T, A> C;
  vantrel_iter_register(result, container, closed, false, &vantrel_vector_position<C>,
                        &vantrel_size_of<C>);
}
template <class K, class V, class H, class E, class A>
void vantrel_iter_made(PyObject *result, std::unordered_map<K, V, H, E, A> *container, bool closed) {
  typedef std::unordered_map<K, V, H, E, A> C;
  vantrel_iter_register(result, container, closed, true, &vantrel_map_position<C>,
                        &vantrel_size_of<C>);
}
// A copy made by an iterator operation belongs where its source does.
static void vantrel_iter_made(PyObject *result, swig::SwigPyIterator *source, bool) {
  swig::SwigPyIterator *it = vantrel_iter_of(result);
  if (it == nullptr || it == source) return;
  auto found = vantrel_iters().find(source);
  if (found != vantrel_iters().end()) vantrel_iters()[it] = found->second;
}

template <class C>
bool vantrel_iter_keep_source(PyObject *, PyObject *, C *) { return true; }
static bool vantrel_iter_keep_source(PyObject *result, PyObject *self, swig::SwigPyIterator *source) {
  if (vantrel_iter_of(result) != source) return true;
  return vantrel_link_view(result, self);
}

static void vantrel_iter_forget(const swig::SwigPyIterator *it) { vantrel_iters().erase(it); }

enum vantrel_iter_mode { vantrel_iter_read, vantrel_iter_move };

// The iterator is known, its container unchanged, and its position inside.
static bool vantrel_iter_valid(const swig::SwigPyIterator *it, const vantrel_iter_info **info,
                               ptrdiff_t *position, ptrdiff_t *size, bool locate = true) {
  auto found = vantrel_iters().find(it);
  if (found == vantrel_iters().end()) {
    PyErr_SetString(PyExc_RuntimeError, "the iterator does not belong to any container");
    return false;
  }
  *info = &found->second;
  if (vantrel_generation(found->second.container) != found->second.generation) {
    PyErr_SetString(PyExc_RuntimeError,
                    "container changed size or storage (or was destroyed) after this iterator "
                    "was made; make a new iterator");
    return false;
  }
  if (!locate) return true;
  *position = found->second.position(it, found->second.container);
  *size = static_cast<ptrdiff_t>(found->second.size(found->second.container));
  if (*position < 0 || *position > *size) {
    PyErr_SetString(PyExc_RuntimeError, "the iterator is not inside its container");
    return false;
  }
  return true;
}

// read: the element at position + step must exist; move: position + step
// must stay from the first element to the end. Checked before anything
// changes, so a refused step leaves the iterator where it was. A closed
// iterator (from iter()) reads and steps up to its ends and stops there
// with StopIteration; reading past them it refuses by itself, unchanged,
// and its steps are checked here (a map entry's position is a walk, made
// only for explicit steps, never for a loop's next()).
static bool vantrel_iter_check(const swig::SwigPyIterator *it, vantrel_iter_mode mode,
                               ptrdiff_t step) {
  const vantrel_iter_info *info;
  ptrdiff_t position = 0, size = 0;
  auto found = vantrel_iters().find(it);
  // The container a read reads (a TrieVector's slots carry proofs: nodes.i).
  vantrel_iter_reading = found != vantrel_iters().end() ? found->second.container : nullptr;
  const bool closed = found != vantrel_iters().end() && found->second.closed;
  const bool locate = !closed || mode == vantrel_iter_move;
  if (!vantrel_iter_valid(it, &info, &position, &size, locate)) return false;
  if (!locate) return true;
  const bool inside = mode == vantrel_iter_read
                          ? step >= -position && step < size - position
                          : step >= -position && step <= size - position;
  if (!inside) {
    if (closed) {
      PyErr_SetNone(PyExc_StopIteration);
      return false;
    }
    PyErr_Format(PyExc_IndexError,
                 mode == vantrel_iter_read
                     ? "iterator at position %zd of %zd elements has no element there"
                     : "iterator at position %zd of %zd elements cannot move outside its container",
                 position, size);
    return false;
  }
  return true;
}

static ptrdiff_t vantrel_step_arg(Py_ssize_t nobjs, PyObject **swig_obj, int sign) {
  if (nobjs < 2) return sign;
  const size_t n = PyLong_AsSize_t(swig_obj[1]);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return sign * PTRDIFF_MAX;
  }
  return sign * static_cast<ptrdiff_t>(std::min<size_t>(n, PTRDIFF_MAX));
}

static ptrdiff_t vantrel_negate(ptrdiff_t n) { return n == PTRDIFF_MIN ? PTRDIFF_MAX : -n; }

// distance(from, to) walks from `from` to `to`: both of one container, and
// for the map's forward iterators `to` not before `from`.
static bool vantrel_iter_pair(const swig::SwigPyIterator *from, const swig::SwigPyIterator *to) {
  const vantrel_iter_info *a, *b;
  ptrdiff_t pa, pb, size;
  if (!vantrel_iter_valid(from, &a, &pa, &size) || !vantrel_iter_valid(to, &b, &pb, &size)) return false;
  if (a->container != b->container) {
    PyErr_SetString(PyExc_ValueError, "the two iterators belong to different containers");
    return false;
  }
  if (a->forward_only && pb < pa) {
    PyErr_SetString(PyExc_ValueError, "a map iterator cannot reach an entry before it");
    return false;
  }
  return true;
}

static bool vantrel_iter_minus(const swig::SwigPyIterator *it, ptrdiff_t n) {
  return vantrel_iter_check(it, vantrel_iter_move, vantrel_negate(n));
}
static bool vantrel_iter_minus(const swig::SwigPyIterator *it, const swig::SwigPyIterator *other) {
  return vantrel_iter_pair(other, it);
}

// An iterator argument of erase or insert: of this very container, made at
// its current generation; erase needs an element (or, as the first of a
// range, a position not after the last).
template <class C>
bool vantrel_iter_argument(const swig::SwigPyIterator *it, C *container, int argnum, Py_ssize_t nobjs,
                           const char *symname, const swig::SwigPyIterator *first) {
  const vantrel_iter_info *info;
  ptrdiff_t position, size;
  if (!vantrel_iter_valid(it, &info, &position, &size)) return false;
  if (info->container != static_cast<const void *>(container)) {
    PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: the iterator belongs to another container", symname, argnum);
    return false;
  }
  const bool erase = std::strstr(symname, "_erase") != nullptr;
  if (erase && nobjs == 2 && position >= size) {
    PyErr_Format(PyExc_IndexError, "in method '%s', argument %d: there is no element at the end to erase", symname, argnum);
    return false;
  }
  if (first != nullptr) {
    const vantrel_iter_info *first_info;
    ptrdiff_t first_position, first_size;
    if (!vantrel_iter_valid(first, &first_info, &first_position, &first_size)) return false;
    if (first_position > position) {
      PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: the range ends before it begins", symname, argnum);
      return false;
    }
  }
  return true;
}
%}
