// Conversion: how a Python object becomes a native pointer or a vector.
//
// Hazard: the runtime's own lookup of the native object behind a Python
// object drops the reference it got (a "this" computed on access is freed
// before its pointer is used), follows "this" and the chain of attached
// objects without a bound (an object whose "this" is itself, a chain that
// loops: an endless loop or a stack overflow), reads the type of a runtime
// object made without one (type(x.this)()) through a null pointer, and takes
// any object whose type has the runtime type's qualified name for a runtime
// object (a Python class may borrow the name), reading past its end.
//
// Rule: one lookup, vantrel_swig_this, stands for the runtime's everywhere
// (the runtime's name is redefined to it), and one conversion,
// vantrel_convert_ptr, for the runtime's conversion macros. The lookup
// follows "this" at most VANTREL_THIS_HOPS times and a chain of at most
// VANTREL_CHAIN_LENGTH objects, and refuses with TypeError an object that
// needs more (a loop always does) or that holds an object without a type.
// Appending such an object to a chain, or one that would close a loop, is
// refused where it happens. A runtime object is known by its type: this
// module's runtime type, or another module's that shares the type table
// (told by its layout and a native type from the shared table), never by the
// name alone; anything else is refused where the runtime would take it for
// one (appending, attaching, comparing). Every object the lookup returns is
// pinned by the running call (lifetimes.i), so it lives until the call ends. The
// conversion then refuses, with the reasons of errors.i: a destroyed object
// (None alone means "no object"), a view whose owner was destroyed, and a
// PathTrie node that no longer exists (nodes.i).
//
// Relied on by every typemap, container template, sequence item and
// overload check of the module: none of them reads a pointer any other way.
//
// Sequences: every vector argument goes through swig::traits_asptr, called
// twice by an overloaded entry: once with no output to test the argument (the
// overload check), then once to convert it. The runtime's generic version
// reads any iterable through the iteration protocol and, for every nested
// row, first looks for a native object behind it and then copies the finished
// row into the outer vector. For nested lists of numbers that is most of the
// cost of a call. The version below changes two things and nothing else:
//
// - A list or a tuple of exactly those types is walked directly, by index,
//   and a nested list or tuple is read straight into its slot of the outer
//   vector. Every item that is not itself such a container goes through the
//   runtime's own element conversion (swig::check / swig::as), so numbers,
//   bools, subclasses, numpy scalars, proxies and anything else convert, and
//   fail, exactly as before. Anything other than an exact list or tuple at a
//   sequence level (a subclass, a container proxy, None, a generator, a
//   string, a numpy array) takes the runtime's generic path, which the tests
//   use (lists made of a list subclass) to compare the two paths.
// - Any other iterable (a generator, a class whose __iter__ drains a queue,
//   a dict's items()) is read once per call: the first check or conversion
//   keeps what it took in the call's frame, and every later one (another
//   form's check, the conversion) walks that, taking more only past its end.
//   The runtime read it again for each, and a one-shot source came up empty.
//
// The caller's exceptions. Whether a value is of the wrong kind is told by
// its type (not iterable, no length, an item the element conversion does not
// take; an item's __index__ or __float__ is never called), and gets the
// TypeError of the argument or of the overload. Any exception raised by the
// caller's own code that a conversion runs (__iter__, __next__ and so a
// generator's body, a pair's __len__ and __getitem__, a dict's items()) ends
// the call as itself, as list() would let it: KeyboardInterrupt, SystemExit,
// OSError, and a TypeError of the caller's code too. The runtime's generic
// path cleared such an exception or replaced it with its TypeError (and read
// a missing pair item, or a failed items(), through a null pointer); these
// conversions keep it instead (vantrel_keep_raised, below).
//
// All of this runs under the interpreter lock, like every conversion.

%insert("runtime") %{
// A proxy's "this" is its runtime object; an attribute "this" holding another
// object with a "this" is followed again, which no class of this module needs
// more than once.
#define VANTREL_THIS_HOPS 4
// An instance chains a second runtime object only when its attach entry runs
// twice; no class here has a base class that would need a long chain.
#define VANTREL_CHAIN_LENGTH 8

// Refusal reasons (errors.i raises them with the argument's number).
static void vantrel_refuse(PyObject *object, PyObject *type, const char *why);
static const char *const vantrel_no_type =
    "the object is a runtime object without a native type";
static const char *const vantrel_bad_chain =
    "the object's 'this' leads back to itself, or through more objects than a proxy needs";

// Plain Python values that never stand for a native object; asking them for
// "this" would raise and clear an AttributeError.
static bool vantrel_plain_value(PyObject *object) {
  return object == Py_None || PyLong_CheckExact(object) || PyFloat_CheckExact(object) ||
         PyUnicode_CheckExact(object) || PyList_CheckExact(object) || PyTuple_CheckExact(object) ||
         PyDict_CheckExact(object) || PyBool_Check(object) || PyBytes_CheckExact(object);
}

// The chain from head is short, loop-free and typed.
static bool vantrel_chain_sound(PyObject *given, SwigPyObject *head) {
  size_t length = 0;
  for (SwigPyObject *s = head; s != nullptr; s = reinterpret_cast<SwigPyObject *>(s->next)) {
    if (++length > VANTREL_CHAIN_LENGTH) {
      vantrel_refuse(given, PyExc_TypeError, vantrel_bad_chain);
      return false;
    }
    if (s->ty == nullptr) {
      vantrel_refuse(given, PyExc_TypeError, vantrel_no_type);
      return false;
    }
  }
  return true;
}

// The runtime object behind object, as a new reference (a borrowed one for an
// object being deallocated, whose count must not move), or null. A refusal
// is recorded for a malformed object; no Python error is left either way.
static SwigPyObject *vantrel_lookup(PyObject *object, bool *borrowed) {
  PyTypeObject *swig_type = SwigPyObject_Type();
  *borrowed = false;
  if (Py_TYPE(object) == swig_type && Py_REFCNT(object) == 0) {
    *borrowed = true;
    return reinterpret_cast<SwigPyObject *>(object);
  }
  PyObject *current = object;
  Py_INCREF(current);
  for (int hop = 0;; ++hop) {
    if (Py_TYPE(current) == swig_type) {
      SwigPyObject *head = reinterpret_cast<SwigPyObject *>(current);
      if (!vantrel_chain_sound(object, head)) {
        Py_DECREF(current);
        return nullptr;
      }
      return head;
    }
    if (hop == VANTREL_THIS_HOPS) {
      Py_DECREF(current);
      vantrel_refuse(object, PyExc_TypeError, vantrel_bad_chain);
      return nullptr;
    }
    if (vantrel_plain_value(current)) {
      Py_DECREF(current);
      return nullptr;
    }
    PyObject *next = nullptr;
    PyObject **dict = _PyObject_GetDictPtr(current);
    if (dict != nullptr && *dict != nullptr) {
      next = PyDict_GetItemWithError(*dict, SWIG_This());
      Py_XINCREF(next);
    }
    if (next == nullptr) {
      if (PyErr_Occurred()) PyErr_Clear();
      next = PyObject_GetAttr(current, SWIG_This());
      if (next == nullptr) PyErr_Clear();
    }
    Py_DECREF(current);
    if (next == nullptr) return nullptr;
    current = next;
  }
}

// Gives the running call the lookup's reference to found, so that the call
// keeps it alive and the result can be used borrowed. Outside any call
// (module set-up) only an object that something else holds is returned.
static SwigPyObject *vantrel_hold(SwigPyObject *found) {
  PyObject *held = reinterpret_cast<PyObject *>(found);
  if (vantrel_call *call = vantrel_running_call()) {
    call->pin(held);
    return found;
  }
  const bool kept = Py_REFCNT(held) > 1;
  Py_DECREF(held);
  return kept ? found : nullptr;
}

// The runtime's lookup, as the runtime and the typemaps call it (a borrowed
// result, held by the running call).
static SwigPyObject *vantrel_swig_this(PyObject *object) {
  bool borrowed;
  SwigPyObject *found = vantrel_lookup(object, &borrowed);
  return found == nullptr || borrowed ? found : vantrel_hold(found);
}
#define SWIG_Python_GetSwigThis vantrel_swig_this

// A runtime object: one of this module's runtime type, or of the runtime type
// of another module that shares the type table (its object layout, and a
// native type from the shared table). The runtime's own test takes any type
// of the runtime type's qualified name, a Python class included, and then
// reads its instances as runtime objects.
static bool vantrel_runtime_object(PyObject *object);
#undef SwigPyObject_Check
#define SwigPyObject_Check vantrel_runtime_object

// Appending to a chain: the runtime links anything of its type, typed or not,
// and so closes a loop when the object is in the chain already.
static PyObject *vantrel_append(PyObject *v, PyObject *next) {
  if (!SwigPyObject_Check(next)) {
    PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
    return nullptr;
  }
  {
    SwigPyObject *added = reinterpret_cast<SwigPyObject *>(next);
    if (added->ty == nullptr) {
      PyErr_SetString(PyExc_TypeError, vantrel_no_type);
      return nullptr;
    }
    size_t length = 1;
    for (SwigPyObject *s = reinterpret_cast<SwigPyObject *>(v); s != nullptr;
         s = reinterpret_cast<SwigPyObject *>(s->next), ++length) {
      if (s == added || length >= VANTREL_CHAIN_LENGTH) {
        PyErr_SetString(PyExc_TypeError, vantrel_bad_chain);
        return nullptr;
      }
    }
  }
  return SwigPyObject_append(v, next);
}

// Conversion of the object a method is called on: a destroyed one converts
// to null, which the method's check refuses with the null-reference TypeError
// it has always given (a destroyed object is never read as "no object").
#define VANTREL_POINTER_SELF 0x100
// Returned for an object that must not be used; the reason waits in the
// call's frame until the error is raised (errors.i).
#define VANTREL_REFUSED (-201)

static bool vantrel_node_in_call(PyObject *given, SwigPyObject *holder, PathTrie *node);  // nodes.i

// The member of the chain behind object that holds a ty, pinned by the
// running call; null when there is none (refusal recorded if malformed).
static SwigPyObject *vantrel_find(PyObject *object, swig_type_info *ty) {
  bool borrowed;
  SwigPyObject *head = vantrel_lookup(object, &borrowed);
  if (head == nullptr) return nullptr;
  SwigPyObject *found = head;
  while (found != nullptr && ty != nullptr && found->ty != ty && !SWIG_TypeCheck(found->ty->name, ty)) {
    found = reinterpret_cast<SwigPyObject *>(found->next);
  }
  if (borrowed) return found;
  if (found != head) {
    Py_XINCREF(found);
    Py_DECREF(head);
  }
  return found == nullptr ? nullptr : vantrel_hold(found);
}

static int vantrel_convert_ptr(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own);

#include <new>
#include <unordered_map>

// Item i of a list or tuple as a new reference, or null past the end. The
// size is read again at every step, as the list iterator does, since an item
// that runs Python code (a custom iterable) may change the list.
static PyObject *vantrel_item_at(PyObject *seq, Py_ssize_t i) {
  PyObject *item = nullptr;
  if (PyList_CheckExact(seq)) {
    if (i < PyList_GET_SIZE(seq)) item = PyList_GET_ITEM(seq, i);
  } else if (i < PyTuple_GET_SIZE(seq)) {
    item = PyTuple_GET_ITEM(seq, i);
  }
  Py_XINCREF(item);
  return item;
}

static void vantrel_keep_raised();

// What a call read of one iterable argument: the items so far, and the
// iterator while it may give more.
struct vantrel_read {
  PyObject *source;  // the argument, held so that its address stays its own
  PyObject *items;   // a list
  PyObject *iter;    // null once used up or failed; a list itself when read on by index
  bool failed;       // raised (the caller's exception, kept) or out of memory

  // Takes one more item into items; false at the end or on failure.
  bool more() {
    if (iter == nullptr) return false;
    PyObject *item = PyList_CheckExact(iter) ? vantrel_item_at(source, PyList_GET_SIZE(items)) : PyIter_Next(iter);
    if (item != nullptr && PyList_Append(items, item) == 0) {
      Py_DECREF(item);
      return true;
    }
    failed = PyErr_Occurred() != nullptr;
    if (item == nullptr) vantrel_keep_raised();
    Py_XDECREF(item);
    Py_CLEAR(iter);
    return false;
  }
};

// What a call read of its arguments, in its frame from its first read and
// until it ends: the items of its iterables by the argument's address (a
// dict read by its items() by its address plus one, which is no object's),
// and the caller's exception, one raised by the caller's code a conversion
// ran. Then the call's conversions fail without running more of the caller's
// code (an overload check goes on to the next form), and the wrapper's error
// path raises it in place of its TypeError (errors.i).
struct vantrel_reads {
  std::unordered_map<const void *, vantrel_read> items;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
// Lists read on by index by running calls (while none are, a walk need not look).
static size_t vantrel_lists_read = 0;

static void vantrel_reads_release(vantrel_reads *reads) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  for (auto &kept : reads->items) {
    vantrel_lists_read -= PyList_CheckExact(kept.second.source);
    Py_XDECREF(kept.second.iter);  // closing a generator left part-read runs its code
    Py_DECREF(kept.second.items);
    Py_DECREF(kept.second.source);
  }
  reads->items.clear();
  Py_CLEAR(reads->type);
  Py_CLEAR(reads->value);
  Py_CLEAR(reads->traceback);
  PyErr_Restore(type, value, traceback);
}

// What the call read of obj by iteration, if it did.
static vantrel_read *vantrel_read_of(const vantrel_call *call, const PyObject *obj) {
  if (call == nullptr || call->reads == nullptr || call->reads->items.empty()) return nullptr;
  auto found = call->reads->items.find(obj);
  return found == call->reads->items.end() ? nullptr : &found->second;
}

// The running call's reads, made at its first read; null outside any call
// (module set-up) and without memory.
static vantrel_reads *vantrel_running_reads() {
  vantrel_call *call = vantrel_running_call();
  if (call != nullptr && call->reads == nullptr) call->reads = new (std::nothrow) vantrel_reads;
  return call ? call->reads : nullptr;
}

// Takes the pending exception as the caller's; without a call, or once the
// call holds one (no more of the caller's code runs then), it stays.
static void vantrel_keep_raised() {
  vantrel_reads *reads = PyErr_Occurred() ? vantrel_running_reads() : nullptr;
  if (reads != nullptr && reads->type == nullptr) PyErr_Fetch(&reads->type, &reads->value, &reads->traceback);
}

// The running call holds a caller's exception.
static inline bool vantrel_raised_kept() {
  const vantrel_call *call = vantrel_running_call();
  return call != nullptr && call->reads != nullptr && call->reads->type != nullptr;
}

// Raises the running call's kept exception, in place of any error pending;
// false when it holds none. It stays kept: the runtime reports a nested
// row's failure the same way before the wrapper reports the argument's.
static bool vantrel_raise_kept() {
  if (!vantrel_raised_kept()) return false;
  const vantrel_reads *reads = vantrel_running_call()->reads;
  Py_XINCREF(reads->type);
  Py_XINCREF(reads->value);
  Py_XINCREF(reads->traceback);
  PyErr_Restore(reads->type, reads->value, reads->traceback);
  return true;
}

#undef SWIG_Python_ConvertPtr
#undef SWIG_ConvertPtr
#undef SWIG_ConvertPtrAndOwn
#undef SWIG_ConvertInstance
#define SWIG_Python_ConvertPtr(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
#define SWIG_ConvertPtr(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
#define SWIG_ConvertPtrAndOwn(obj, pptr, type, flags, own) vantrel_convert_ptr(obj, pptr, type, flags, own)
#define SWIG_ConvertInstance(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
%}

%{
static bool vantrel_shared_type(const swig_type_info *ty) {
  const swig_module_info *module = &swig_module;
  do {
    for (size_t i = 0; i < module->size; ++i) {
      if (module->types[i] == ty) return true;
    }
    module = module->next;
  } while (module != nullptr && module != &swig_module);
  return false;
}

static bool vantrel_runtime_object(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  if (type == SwigPyObject_Type()) return true;
  if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(SwigPyObject)) || type->tp_itemsize != 0) return false;
  PyObject *name = SWIG_PyType_GetFullyQualifiedName(type);
  if (name == nullptr) {
    PyErr_Clear();
    return false;
  }
  const int differs = PyUnicode_CompareWithASCIIString(name, SWIG_RUNTIME_MODULE ".SwigPyObject");
  Py_DECREF(name);
  if (differs != 0) return false;
  // Laid out as a runtime object: its type field is read, never followed.
  const swig_type_info *ty = reinterpret_cast<SwigPyObject *>(object)->ty;
  return ty != nullptr && vantrel_shared_type(ty);
}

// Equality of runtime objects compares native addresses: only of objects
// that are runtime objects.
static richcmpfunc vantrel_runtime_richcompare = nullptr;  // set once, at the first import
static PyObject *vantrel_compare(PyObject *v, PyObject *w, int op) {
  if (!vantrel_runtime_object(v) || !vantrel_runtime_object(w)) Py_RETURN_NOTIMPLEMENTED;
  return vantrel_runtime_richcompare(v, w, op);
}

static int vantrel_refused(PyObject *object, PyObject *type, const char *why) {
  vantrel_refuse(object, type, why);
  return VANTREL_REFUSED;
}

// The one pointer conversion. None converts to a null pointer ("no object").
static int vantrel_convert_ptr(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own) {
  if (obj == nullptr) return SWIG_ERROR;
  if (obj == Py_None || (flags & SWIG_POINTER_IMPLICIT_CONV)) {
    return SWIG_Python_ConvertPtrAndOwn(obj, ptr, ty, flags & ~VANTREL_POINTER_SELF, own);
  }
  if (own) *own = 0;
  SwigPyObject *found = vantrel_find(obj, ty);
  if (found == nullptr) {
    const vantrel_call *call = vantrel_running_call();
    return call && call->refusal.object == obj ? VANTREL_REFUSED : SWIG_ERROR;
  }
  if ((flags & SWIG_POINTER_RELEASE) == SWIG_POINTER_RELEASE && !found->own) {
    if (found->ptr == nullptr) return vantrel_refused(obj, PyExc_ValueError, "the object was destroyed");
    return SWIG_ERROR_RELEASE_NOT_OWNED;
  }
  void *pointer = found->ptr;
  if (pointer == nullptr) {
    if (flags & VANTREL_POINTER_SELF) {
      if (ptr) *ptr = nullptr;
      return SWIG_OK;
    }
    return vantrel_refused(obj, PyExc_ValueError, "the object was destroyed");
  }
  if (SwigPyObject *owner = vantrel_owner(found)) {
    if (owner->ptr == nullptr) {
      return vantrel_refused(obj, PyExc_ValueError, "the object is a view into an object that was destroyed");
    }
    vantrel_pin(reinterpret_cast<PyObject *>(owner));
  }
  if (ty == SWIGTYPE_p_PathTrie && !vantrel_node_in_call(obj, found, static_cast<PathTrie *>(pointer))) {
    return VANTREL_REFUSED;
  }
  if (own) *own = found->own;
  if (flags & SWIG_POINTER_DISOWN) {
    if ((flags & SWIG_POINTER_CLEAR) == SWIG_POINTER_CLEAR) {
      vantrel_release(found);
    } else {
      found->own = 0;
      vantrel_link_set(found, vantrel_link_may_own, nullptr);
    }
  }
  if (ptr) *ptr = pointer;
  return SWIG_OK;
}

%}

%init %{
  for (PyMethodDef *method = SwigPyObject_methods; method->ml_name != nullptr; ++method) {
    if (std::strcmp(method->ml_name, "append") == 0) method->ml_meth = vantrel_append;
  }
  if (vantrel_runtime_richcompare == nullptr) {
    vantrel_runtime_richcompare = SwigPyObject_Type()->tp_richcompare;
    SwigPyObject_Type()->tp_richcompare = vantrel_compare;
  }
%}

// The sequence conversions are emitted where vantrel.i asks for them, after
// the container templates that they specialise.
%fragment("vantrel_sequences", "header") %{
namespace vantrel_conversion {

// Exact list or tuple: read by index. A pending error makes the generic path
// take over, because the generic path clears it first.
static bool walkable(PyObject *obj) {
  return (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) && !PyErr_Occurred();
}

// A native object of T's own class (None: no object), as the runtime
// converts one; *val is set only on success.
template <class T>
static int native(PyObject *obj, T **val) {
  T *p = nullptr;
  swig_type_info *descriptor = swig::type_info<T>();
  const int res = descriptor ? SWIG_ConvertPtr(obj, reinterpret_cast<void **>(&p), descriptor, 0) : SWIG_ERROR;
  if (SWIG_IsOK(res) && val) *val = p;
  return res;
}

// Iterable by its type, as iter() tells before it runs any code of the
// object's (a class that sets __iter__ to None says it is not): anything
// else is a value of the wrong kind.
static bool iterable(PyObject *obj) {
  PyTypeObject *type = Py_TYPE(obj);
  if (type->tp_iter == nullptr) return PySequence_Check(obj);
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return true;
  static PyObject *name = PyUnicode_InternFromString("__iter__");
  if (name == nullptr) {
    PyErr_Clear();
    return true;
  }
  return _PyType_Lookup(type, name) != Py_None;
}

// What the running call read of obj, by iteration or (items) through its
// items(), begun the first time it is asked for. Null for a value of the
// wrong kind, and when the caller's code raised (the exception kept). A
// list is read on by index, from the taken items that were read in place.
static vantrel_read *kept_read(PyObject *obj, bool items, Py_ssize_t taken = 0) {
  vantrel_reads *reads = vantrel_running_reads();
  if (reads == nullptr) return nullptr;
  const void *key = reinterpret_cast<const char *>(obj) + items;
  auto found = reads->items.find(key);
  if (found != reads->items.end()) return &found->second;
  PyObject *iter = obj;
  if (PyList_CheckExact(obj)) {
    Py_INCREF(obj);
  } else {
    if (!items && !iterable(obj)) return nullptr;
    swig::SwigVar_PyObject source = items ? PyObject_CallMethod(obj, "items", nullptr) : (Py_INCREF(obj), obj);
    iter = source && (!items || iterable(source)) ? PyObject_GetIter(source) : nullptr;
    if (iter == nullptr) {
      vantrel_keep_raised();  // the wrong kind leaves no error
      return nullptr;
    }
  }
  PyObject *list = PyList_CheckExact(obj) ? PyList_GetSlice(obj, 0, taken) : PyList_New(0);
  if (list == nullptr) {
    Py_DECREF(iter);
    return nullptr;
  }
  Py_INCREF(obj);
  try {
    vantrel_read *read = &reads->items.emplace(key, vantrel_read{obj, list, iter, false}).first->second;
    vantrel_lists_read += PyList_CheckExact(obj);
    return read;
  } catch (const std::bad_alloc &) {
    Py_DECREF(obj);
    Py_DECREF(list);
    Py_DECREF(iter);
    PyErr_NoMemory();
    return nullptr;
  }
}

template <class Seq, class T = typename Seq::value_type>
struct sequence;

// One item of a sequence of T: the runtime's own element conversion.
template <class T>
struct element {
  // Inlined whole: this is the cost of a call per number, and the
  // compiler's budget for a unit of this size does not always cover it.
  __attribute__((flatten)) static bool check(PyObject *item) { return swig::check<T>(item); }
  static bool foreign(PyObject *) { return false; }
  template <class Seq>
  __attribute__((flatten)) static void append(PyObject *item, Seq &out) {
    out.insert(out.end(), swig::as<T>(item));
  }
};

// One row of a nested sequence: read in place when it can be walked, else
// exactly what swig::as / swig::check do with it.
template <class T>
struct element<std::vector<T> > {
  // Not a list or tuple: reading it may run the caller's code, which may change the list holding it.
  static bool foreign(PyObject *row) { return !PyList_CheckExact(row) && !PyTuple_CheckExact(row) && row != Py_None; }
  static bool check(PyObject *item) {
    if (walkable(item)) return sequence<std::vector<T> >::check_items(item);
    return swig::check<std::vector<T> >(item);
  }
  template <class Seq>
  static void append(PyObject *item, Seq &out) {
    if (!walkable(item)) {
      out.insert(out.end(), swig::as<std::vector<T> >(item));
      return;
    }
    out.emplace_back();
    sequence<std::vector<T> >::read_items(item, out.back());
    if (PyErr_Occurred()) throw std::invalid_argument("bad type");
  }
};

template <class Seq, class T>
struct sequence {
  // Each item of seq (a list or a tuple) or of read (taking more as needed)
  // to take(item) until it returns false (an item of the wrong kind); false
  // then, or when read failed. A list is read on as a read from its first
  // foreign row, so that every walk in the call sees the rows the first saw.
  // Each item is released once taken; left by an exception (a failed item, or
  // the unwinding that ends a thread at exit) only if the thread may still
  // touch Python (lifetimes.i).
  template <class Take>
  static bool walk(PyObject *seq, vantrel_read *read, Take take) {
    if (!read && vantrel_lists_read != 0 && PyList_CheckExact(seq)) read = vantrel_read_of(vantrel_running_call(), seq);
    if (read) seq = read->items;
    PyObject *item = nullptr;
    try {
      for (Py_ssize_t i = 0;; ++i) {
        item = vantrel_item_at(seq, i);
        if (item == nullptr) {
          if (read == nullptr) return true;
          if (!read->more()) return !read->failed;
          item = vantrel_item_at(seq, i);
        } else if (read == nullptr && element<T>::foreign(item) && PyList_CheckExact(seq)) {
          read = kept_read(seq, false, i + 1);
          if (!read) {
            Py_DECREF(item);
            return false;
          }
          seq = read->items;
        }
        const bool ok = take(item);
        Py_DECREF(item);
        item = nullptr;
        if (!ok) return false;
      }
    } catch (...) {
      vantrel_xdecref(item);
      throw;
    }
  }

  static bool check_items(PyObject *seq, vantrel_read *read = nullptr) {
    return walk(seq, read, [](PyObject *item) { return element<T>::check(item); });
  }

  static bool read_items(PyObject *seq, Seq &out, vantrel_read *read = nullptr) {
    out.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(seq)));
    return walk(seq, read, [&out](PyObject *item) {
      element<T>::append(item, out);
      return true;
    });
  }

  // A sequence with an item that was refused (a destroyed object, a node
  // that no longer exists) reports that item's refusal.
  static int asptr(PyObject *obj, Seq **seq) {
    vantrel_item_refusals scope;
    return scope.result(read(obj, seq));
  }

  // Once the call holds a caller's exception, none of the caller's code
  // runs again (a list or tuple is read without any). A native object of the
  // sequence's own class (None: no object) is taken as the runtime takes it.
  static int read(PyObject *obj, Seq **seq) {
    if (walkable(obj)) return from_items(obj, nullptr, seq);
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (vantrel_read *read = vantrel_read_of(vantrel_running_call(), obj)) return from_read(read, seq);
    if (obj == Py_None || SWIG_Python_GetSwigThis(obj)) return SWIG_IsOK(native(obj, seq)) ? SWIG_OLDOBJ : SWIG_ERROR;
    return from_read(kept_read(obj, false), seq);
  }

  static int from_read(vantrel_read *read, Seq **seq) { return read ? from_items(read->items, read, seq) : SWIG_ERROR; }

  // The check, or a new container. Failures end as in the runtime: the
  // element's error stays, or the exception's text becomes a TypeError.
  static int from_items(PyObject *items, vantrel_read *read, Seq **seq) {
    if (!seq) return check_items(items, read) ? SWIG_OK : SWIG_ERROR;
    Seq *out = nullptr;
    try {
      out = new Seq();
      if (read_items(items, *out, read) && !PyErr_Occurred()) {
        *seq = out;
        return SWIG_NEWOBJ;
      }
    } catch (std::exception &e) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, e.what());
    }
    delete out;
    return SWIG_ERROR;
  }
};

}  // namespace vantrel_conversion

#define VANTREL_SEQUENCE_CONVERSION(...)                                    \
  namespace swig {                                                          \
  template <>                                                               \
  struct traits_asptr<__VA_ARGS__> {                                        \
    static int asptr(PyObject *obj, __VA_ARGS__ **seq) {                    \
      return vantrel_conversion::sequence<__VA_ARGS__>::asptr(obj, seq);    \
    }                                                                       \
  };                                                                        \
  }

VANTREL_SEQUENCE_CONVERSION(std::vector<double>)
VANTREL_SEQUENCE_CONVERSION(std::vector<float>)
VANTREL_SEQUENCE_CONVERSION(std::vector<int>)
VANTREL_SEQUENCE_CONVERSION(std::vector<bool>)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::string>)
VANTREL_SEQUENCE_CONVERSION(std::vector<PathTrie *>)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::vector<double> >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::vector<int> >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::vector<std::vector<double> > >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::vector<std::vector<int> > >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::pair<float, std::vector<int> > >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::pair<double, std::vector<int> > >)
VANTREL_SEQUENCE_CONVERSION(std::vector<std::vector<std::pair<double, std::vector<int> > > >)

#undef VANTREL_SEQUENCE_CONVERSION

// Pairs: a tuple of two, another sequence of two (read by its length and
// items: the caller's __len__ and __getitem__), or a native object. A Pair
// object converts as its native object first: the runtime reads any object
// that looks like a sequence by its two items, which for a destroyed Pair
// fail, and then goes on with the missing item. Tuples and other sequences
// are read as before, a failed item read ending the conversion.
namespace vantrel_conversion {

template <class T, class U>
struct pair {
  typedef std::pair<T, U> value_type;

  static int from_items(PyObject *first, PyObject *second, value_type **val) {
    std::unique_ptr<value_type> made(val ? new value_type() : nullptr);
    const int res1 = swig::asval<T>(first, made ? &made->first : nullptr);
    if (!SWIG_IsOK(res1)) return res1;
    const int res2 = swig::asval<U>(second, made ? &made->second : nullptr);
    if (!SWIG_IsOK(res2)) return res2;
    if (!val) return res1 > res2 ? res1 : res2;
    *val = made.release();
    return SWIG_AddNewMask(res1 > res2 ? res1 : res2);
  }

  // A sequence without a length is of the wrong kind; an exception of its
  // __len__ or __getitem__ is the caller's.
  static int from_sequence(PyObject *obj, value_type **val) {
    const Py_ssize_t size = PySequence_Size(obj);
    if (size < 0) {
      const PySequenceMethods *methods = Py_TYPE(obj)->tp_as_sequence;
      if (methods == nullptr || methods->sq_length == nullptr) PyErr_Clear();
      vantrel_keep_raised();  // what is left is the caller's
      return SWIG_ERROR;
    }
    if (size != 2) return SWIG_ERROR;
    swig::SwigVar_PyObject first = PySequence_GetItem(obj, 0);
    swig::SwigVar_PyObject second = first ? PySequence_GetItem(obj, 1) : nullptr;
    if (!first || !second) {
      vantrel_keep_raised();
      return SWIG_ERROR;
    }
    return from_items(first, second, val);
  }

  // The runtime's order: a tuple, a sequence, a native object. Once the
  // call holds a caller's exception, only a tuple is read.
  static int asptr(PyObject *obj, value_type **val) {
    if (PyTuple_Check(obj)) {
      return PyTuple_GET_SIZE(obj) == 2 ? from_items(PyTuple_GET_ITEM(obj, 0), PyTuple_GET_ITEM(obj, 1), val)
                                        : SWIG_ERROR;
    }
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (PySequence_Check(obj)) return from_sequence(obj, val);
    return native(obj, val);
  }

  // A Pair's order: a native object (None: no object) before a sequence.
  static int asptr_native_first(PyObject *obj, value_type **val) {
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (obj == Py_None || SWIG_Python_GetSwigThis(obj) != nullptr) return native(obj, val);
    if (!PySequence_Check(obj)) return SWIG_ERROR;
    return from_sequence(obj, val);
  }
};

}  // namespace vantrel_conversion

namespace swig {
template <>
struct traits_asptr<std::pair<float, std::vector<int> > > {
  static int asptr(PyObject *obj, std::pair<float, std::vector<int> > **val) {
    return vantrel_conversion::pair<float, std::vector<int> >::asptr_native_first(obj, val);
  }
};
template <>
struct traits_asptr<std::pair<double, std::vector<int> > > {
  static int asptr(PyObject *obj, std::pair<double, std::vector<int> > **val) {
    return vantrel_conversion::pair<double, std::vector<int> >::asptr(obj, val);
  }
};
template <>
struct traits_asptr<std::pair<std::string, float> > {
  static int asptr(PyObject *obj, std::pair<std::string, float> **val) {
    return vantrel_conversion::pair<std::string, float>::asptr(obj, val);
  }
};

// A dict is read by its items() (the caller's, for a subclass), once per
// call like any iterable; anything else as a native map, as the runtime does.
template <>
struct traits_asptr<std::unordered_map<std::string, float> > {
  typedef std::unordered_map<std::string, float> map_type;
  static int asptr(PyObject *obj, map_type **val) {
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (!PyDict_Check(obj)) return vantrel_conversion::native(obj, val);
    typedef vantrel_conversion::sequence<map_type, std::pair<std::string, float> > items_of;
    return items_of::from_read(vantrel_conversion::kept_read(obj, true), val);
  }
};
}  // namespace swig
%}
