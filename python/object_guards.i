// Bookkeeping behind the object checks of vantrel.i: container shape
// generations, iterator objects, views of destroyed owners, node stamps and
// element handles. Included by vantrel.i after the container templates, so
// that the binding runtime's iterator classes are declared.
//
// Everything here runs with the interpreter lock held; the tables are never
// destroyed, so objects released late in interpreter shutdown still find them.

%{
#include <cstdint>
#include <type_traits>

// Each container that Python reaches has a shape generation, changed by
// every entry that may move its storage and by its destruction; an iterator
// object made at another generation is refused. Numbers are never reused,
// so a new container at a freed address does not match old iterators.
struct vantrel_generation_table {
  std::mutex mutex;
  uint64_t counter = 0;
  std::unordered_map<const void *, uint64_t> of;
};

static vantrel_generation_table &vantrel_generations() {
  static vantrel_generation_table *table = new vantrel_generation_table;
  return *table;
}

static uint64_t vantrel_generation(const void *container) {
  vantrel_generation_table &table = vantrel_generations();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.of.find(container);
  return it == table.of.end() ? 0 : it->second;
}

static void vantrel_bump(const void *container) {
  vantrel_generation_table &table = vantrel_generations();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.of[container] = ++table.counter;
}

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
template <class A>
vantrel_shape vantrel_shape_of(const std::vector<bool, A> *v) {
  return {reinterpret_cast<uintptr_t>(v->begin()._M_p), v->size(), v->capacity()};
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
    if (container && !(vantrel_shape_of(container) == before)) vantrel_bump(container);
  }
};

// Destroying an object ends the generation of every container it holds.
template <class T, class A>
void vantrel_on_destroy(std::vector<T, A> *v) { vantrel_bump(v); }
template <class K, class V, class H, class E, class A>
void vantrel_on_destroy(std::unordered_map<K, V, H, E, A> *m) { vantrel_bump(m); }
static void vantrel_on_destroy(std::vector<PathTrie *> *v) {
  vantrel_bump(v);
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.trie_vectors.erase(v);
}
static void vantrel_on_destroy(HotWordsScorer *h) {
  vantrel_bump(&h->hotwords_dict);
  vantrel_bump(&h->char_list);
}
static void vantrel_on_destroy(RetriveStrEnumerateVocab *r) { vantrel_bump(&r->vocabulary); }
static void vantrel_on_destroy(std::pair<float, std::vector<int> > *p) { vantrel_bump(&p->second); }
template <class T>
void vantrel_on_destroy(T *) {}

static bool vantrel_hands_over(const char *symname) {
  return std::strstr(symname, "___iadd__") != nullptr || std::strstr(symname, "___isub__") != nullptr;
}

static void vantrel_arg_error(PyObject *type, const char *symname, int argnum, const char *what) {
  PyErr_Format(type, "in method '%s', argument %d: %s", symname, argnum, what);
}

// The object a view was taken from (its "__swig_container" link), or null.
static PyObject *vantrel_owner_of(PyObject *object) {
  PyObject *owner = vantrel_link_get(object, "__swig_container");
  Py_XINCREF(owner);
  return owner;
}

// After conversion: the argument's object still holds what was converted
// (Python code run by a later argument's conversion may have destroyed it),
// and no object that it is a view into was destroyed.
static bool vantrel_arg_alive(PyObject *input, const void *converted, const char *symname,
                              int argnum) {
  if (!vantrel_destroyed_explicitly) return true;
  if (converted == nullptr || input == nullptr || input == Py_None) return true;
  // Plain Python values were converted into temporaries; asking them for a
  // native object would raise and clear an AttributeError on every call.
  if (PyList_Check(input) || PyTuple_Check(input) || PyUnicode_Check(input) || PyDict_Check(input) ||
      PyLong_Check(input) || PyFloat_Check(input)) {
    return true;
  }
  SwigPyObject *object = SWIG_Python_GetSwigThis(input);
  if (object == nullptr) return true;  // converted from a Python value into a temporary
  // A destroy entry clears the object's pointer; an argument converted into
  // a copy (a Pair read as a sequence) keeps a pointer of its own.
  if (object->ptr == nullptr) {
    vantrel_arg_error(PyExc_ValueError, symname, argnum,
                      "the object was destroyed while the call was reading its arguments");
    return false;
  }
  Py_INCREF(input);
  PyObject *current = input;
  while (PyObject *owner = vantrel_owner_of(current)) {
    Py_DECREF(current);
    current = owner;
    SwigPyObject *held = SWIG_Python_GetSwigThis(owner);
    if (held != nullptr && held->ptr == nullptr) {
      Py_DECREF(current);
      vantrel_arg_error(PyExc_ValueError, symname, argnum,
                        "the object is a view into an object that was destroyed");
      return false;
    }
  }
  Py_DECREF(current);
  return true;
}

// Node objects carry the link "__swig_node": (root address, root serial,
// generation of the tree, number of the node address's last deletion by
// remove()) from when they were made.
static bool vantrel_stamp_node(PyObject *result, bool verify) {
  SwigPyObject *object = SWIG_Python_GetSwigThis(result);
  if (object == nullptr || object->ptr == nullptr) return true;
  const PathTrie *node = static_cast<const PathTrie *>(object->ptr);
  if (verify && !vantrel_node_is_live(node)) return true;  // left unstamped: refused when used
  const PathTrie *root = vantrel_root_of(node);
  uint64_t serial, generation, removal;
  {
    vantrel_root_registry &registry = vantrel_roots();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.roots.find(root);
    if (it == registry.roots.end()) return true;
    serial = it->second.serial;
    generation = it->second.generation;
    removal = vantrel_removal_of(it->second, node);
  }
  PyObject *stamp = Py_BuildValue("(KKKK)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(root)),
                                  static_cast<unsigned long long>(serial),
                                  static_cast<unsigned long long>(generation),
                                  static_cast<unsigned long long>(removal));
  if (stamp == nullptr) return false;
  const bool rc = vantrel_link_set(result, "__swig_node", stamp);
  Py_DECREF(stamp);
  return rc;
}

static bool vantrel_node_alive(PyObject *input, PathTrie *node, const char *symname, int argnum) {
  if (!vantrel_arg_alive(input, node, symname, argnum)) return false;
  unsigned long long root = 0, serial = 0, generation = 0, removal = 0;
  bool stamped = false;
  if (PyObject *stamp = vantrel_link_get(input, "__swig_node")) {
    stamped = PyArg_ParseTuple(stamp, "KKKK", &root, &serial, &generation, &removal);
    if (!stamped) PyErr_Clear();
  }
  bool alive;
  {
    vantrel_root_registry &registry = vantrel_roots();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto own = registry.roots.find(node);
    if (own != registry.roots.end()) {
      alive = !stamped || own->second.serial == serial;
    } else if (stamped) {
      auto it = registry.roots.find(reinterpret_cast<const PathTrie *>(static_cast<uintptr_t>(root)));
      alive = it != registry.roots.end() && it->second.serial == serial &&
              it->second.generation == generation && vantrel_removal_of(it->second, node) == removal;
    } else {
      alive = true;  // decided by the walk below
    }
  }
  if (alive && !stamped && vantrel_roots().roots.count(node) == 0) alive = vantrel_node_is_live(node);
  if (!alive) {
    vantrel_arg_error(PyExc_ValueError, symname, argnum,
                      "the PathTrie node no longer exists (a decode or remove() deleted nodes of "
                      "its tree, or its root was destroyed, after this object was made)");
  }
  return alive;
}

// The last node object that the pointer checkpoint found alive, and the state
// of the trees then. Until a root is made or destroyed, a tree is decoded or
// remove() deletes nodes, the same object needs no second look (the overload
// check, the conversion and the check after every argument each ask).
static struct {
  const PyObject *holder;
  const PathTrie *node;
  uint64_t serial;
  size_t roots;
} vantrel_node_seen = {nullptr, nullptr, 0, 0};

static void vantrel_trees_now(uint64_t *serial, size_t *roots) {
  vantrel_root_registry &registry = vantrel_roots();
  std::lock_guard<std::mutex> lock(registry.mutex);
  *serial = registry.next_serial;
  *roots = registry.roots.size();
}

static void vantrel_node_seen_now(PyObject *holder, const PathTrie *node) {
  vantrel_node_seen.holder = holder;
  vantrel_node_seen.node = node;
  vantrel_trees_now(&vantrel_node_seen.serial, &vantrel_node_seen.roots);
}

// vantrel_node_alive, skipped for an object that owns its root (the object
// that created it: alive until destroyed, which clears its pointer) and for
// the node object just found alive while nothing changed since.
static bool vantrel_node_checked(PyObject *input, PathTrie *node, const char *symname, int argnum) {
  SwigPyObject *holder = SWIG_Python_GetSwigThis(input);
  if (holder != nullptr && holder->ptr == node) {
    if (holder->own) return true;
    if (vantrel_node_seen.holder == reinterpret_cast<PyObject *>(holder) && vantrel_node_seen.node == node) {
      uint64_t serial;
      size_t roots;
      vantrel_trees_now(&serial, &roots);
      if (serial == vantrel_node_seen.serial && roots == vantrel_node_seen.roots) return true;
    }
  }
  return vantrel_node_alive(input, node, symname, argnum);
}

static void vantrel_trees_changed(const std::vector<std::vector<std::vector<double> > > *batch,
                                  const std::vector<PathTrie *> *roots) {
  const size_t count = std::min(batch->size(), roots->size());
  for (size_t i = 0; i < count; ++i) {
    if ((*roots)[i] != nullptr) vantrel_tree_changed((*roots)[i]);
  }
}

// Element handles: the handle takes a copy of its element, owned by the
// capsule in its "__swig_element" link.
typedef std::pair<double, std::vector<int> > vantrel_element;
static void vantrel_free_element(PyObject *capsule) {
  delete static_cast<vantrel_element *>(PyCapsule_GetPointer(capsule, "vantrel.element"));
}
static bool vantrel_detach_element(PyObject *result) {
  SwigPyObject *handle = SWIG_Python_GetSwigThis(result);
  if (handle == nullptr || handle->ptr == nullptr || handle->own) return true;
  vantrel_element *copy = new vantrel_element(*static_cast<vantrel_element *>(handle->ptr));
  PyObject *capsule = PyCapsule_New(copy, "vantrel.element", vantrel_free_element);
  if (capsule == nullptr) {
    delete copy;
    return false;
  }
  const bool rc = vantrel_link_set(result, "__swig_element", capsule);
  Py_DECREF(capsule);
  if (!rc) return false;
  handle->ptr = copy;
  return true;
}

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
  vantrel_iters()[it] = vantrel_iter_info{container, vantrel_generation(container), closed,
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
  return vantrel_link_set(result, "__swig_container", self);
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
// must stay from the first element to the end. A closed iterator (from
// iter()) stops at its ends by itself with StopIteration.
static bool vantrel_iter_check(const swig::SwigPyIterator *it, vantrel_iter_mode mode,
                               ptrdiff_t step) {
  const vantrel_iter_info *info;
  ptrdiff_t position = 0, size = 0;
  // A closed iterator in an unchanged container is inside it (finding a map
  // entry's position is a walk: not for every step of a loop).
  auto found = vantrel_iters().find(it);
  const bool closed = found != vantrel_iters().end() && found->second.closed;
  if (!vantrel_iter_valid(it, &info, &position, &size, !closed)) return false;
  if (closed) return true;
  const bool inside = mode == vantrel_iter_read
                          ? step >= -position && step < size - position
                          : step >= -position && step <= size - position;
  if (!inside) {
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
    vantrel_arg_error(PyExc_ValueError, symname, argnum, "the iterator belongs to another container");
    return false;
  }
  const bool erase = std::strstr(symname, "_erase") != nullptr;
  if (erase && nobjs == 2 && position >= size) {
    vantrel_arg_error(PyExc_IndexError, symname, argnum, "there is no element at the end to erase");
    return false;
  }
  if (first != nullptr) {
    const vantrel_iter_info *first_info;
    ptrdiff_t first_position, first_size;
    if (!vantrel_iter_valid(first, &first_info, &first_position, &first_size)) return false;
    if (first_position > position) {
      vantrel_arg_error(PyExc_ValueError, symname, argnum, "the range ends before it begins");
      return false;
    }
  }
  return true;
}
%}
