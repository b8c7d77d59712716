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
// - A one-shot iterable (an iterator: iter(x) is x, such as a generator)
//   passes the overload check without being read, so the conversion reads
//   its items exactly once. The generic check would use it up, leaving the
//   conversion an empty sequence that decoded, mapped or stored nothing.
//   An item of such an iterable that does not convert is then reported with
//   the argument message instead of the overload message (both TypeError).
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
// conversions keep it instead (vantrel_keep_raised, below). An iterable is
// read once per check or conversion (the runtime took a first iterator only
// to test that it could).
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

// The caller's exception: one raised by the caller's own code that a
// conversion ran. It is taken out of the error indicator and kept beside
// the running call, whose conversions then fail without running more of the
// caller's code (an overload check goes on to the next form, and the
// runtime's checks would read or clear a pending error); the wrapper's own
// error path raises it again in place of its TypeError (errors.i). The
// call pins a token that lets the exception go when the call ends.
struct vantrel_kept_error {
  const vantrel_call *call;
  PyObject *type, *value, *traceback;
  vantrel_kept_error *next;
};
static thread_local vantrel_kept_error *vantrel_kept_errors = nullptr;

static void vantrel_kept_unlink(const vantrel_kept_error *kept) {
  for (vantrel_kept_error **at = &vantrel_kept_errors; *at != nullptr; at = &(*at)->next) {
    if (*at == kept) {
      *at = kept->next;
      return;
    }
  }
}

static const char *const vantrel_kept_token = "vantrel.kept_error";

static void vantrel_kept_released(PyObject *token) {
  vantrel_kept_error *kept = static_cast<vantrel_kept_error *>(PyCapsule_GetPointer(token, vantrel_kept_token));
  vantrel_kept_unlink(kept);
  Py_XDECREF(kept->type);
  Py_XDECREF(kept->value);
  Py_XDECREF(kept->traceback);
  delete kept;
}

// Takes the pending exception as the caller's. Outside a call (module
// set-up), or when the token cannot be made, it stays pending.
static void vantrel_keep_raised() {
  vantrel_call *call = vantrel_running_call();
  if (call == nullptr || !PyErr_Occurred()) return;
  vantrel_kept_error *kept = new (std::nothrow) vantrel_kept_error{call, nullptr, nullptr, nullptr, nullptr};
  if (kept == nullptr) return;
  PyErr_Fetch(&kept->type, &kept->value, &kept->traceback);
  PyObject *token = PyCapsule_New(kept, vantrel_kept_token, vantrel_kept_released);
  if (token == nullptr) {
    PyErr_Restore(kept->type, kept->value, kept->traceback);
    delete kept;
    return;
  }
  kept->next = vantrel_kept_errors;
  vantrel_kept_errors = kept;
  vantrel_pin(token);
  Py_DECREF(token);
}

static vantrel_kept_error *vantrel_kept_by_call() {
  const vantrel_call *call = vantrel_running_call();
  for (vantrel_kept_error *kept = vantrel_kept_errors; kept != nullptr; kept = kept->next) {
    if (kept->call == call && kept->type != nullptr) return kept;
  }
  return nullptr;
}

// The running call holds a caller's exception.
static inline bool vantrel_raised_kept() {
  return vantrel_kept_errors != nullptr && vantrel_kept_by_call() != nullptr;
}

// Raises the running call's kept exception, in place of any error pending;
// false when it holds none. It stays kept: the runtime reports a nested
// row's failure the same way before the wrapper reports the argument's.
static bool vantrel_raise_kept() {
  if (vantrel_kept_errors == nullptr) return false;
  vantrel_kept_error *kept = vantrel_kept_by_call();
  if (kept == nullptr) return false;
  Py_XINCREF(kept->type);
  Py_XINCREF(kept->value);
  Py_XINCREF(kept->traceback);
  PyErr_Restore(kept->type, kept->value, kept->traceback);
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

// An iterator that is its own iterable: reading it once empties it. Proxy
// objects (the containers' iterators among them) keep the generic rules.
static bool one_shot(PyObject *obj) {
  if (obj == Py_None || !PyIter_Check(obj) || SWIG_Python_GetSwigThis(obj)) return false;
  PyObject *iter = PyObject_GetIter(obj);
  if (iter == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool same = iter == obj;
  Py_DECREF(iter);
  return same;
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

// An iterable read through the iteration protocol, item by item with the
// runtime's own element conversion, as the runtime reads it. An exception
// of __iter__ or __next__ (a generator's body) is the caller's.
template <class Seq, class T = typename Seq::value_type>
struct iteration {
  // Each item to take(item) until it returns false (an item of the wrong kind).
  template <class Take>
  static bool walk(PyObject *obj, Take take) {
    swig::SwigVar_PyObject iter = PyObject_GetIter(obj);
    if (!iter) {
      vantrel_keep_raised();
      return false;
    }
    for (;;) {
      swig::SwigVar_PyObject item = PyIter_Next(iter);
      if (!item) break;
      if (!take(static_cast<PyObject *>(item))) return false;
    }
    if (!PyErr_Occurred()) return true;
    vantrel_keep_raised();
    return false;
  }

  static bool check(PyObject *obj) {
    return walk(obj, [](PyObject *item) { return swig::check<T>(item); });
  }

  // A failed item throws, with its error set, as swig::as does.
  static bool read(PyObject *obj, Seq &out) {
    return walk(obj, [&out](PyObject *item) {
      out.insert(out.end(), swig::as<T>(item));
      return true;
    });
  }

  // The runtime's conversion of an iterable: a new container, or false.
  static bool make(PyObject *obj, Seq **seq) {
    try {
      std::unique_ptr<Seq> out(new Seq());
      if (!read(obj, *out)) return false;
      *seq = out.release();
      return true;
    } catch (std::exception &e) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, e.what());
      return false;
    }
  }
};

// Item i of a list or tuple as a new reference, or null past the end. The
// size is read again at every step, as the list iterator does, since an item
// that runs Python code (a custom iterable) may change the list.
static PyObject *item_at(PyObject *seq, Py_ssize_t i) {
  PyObject *item = nullptr;
  if (PyList_CheckExact(seq)) {
    if (i < PyList_GET_SIZE(seq)) item = PyList_GET_ITEM(seq, i);
  } else if (i < PyTuple_GET_SIZE(seq)) {
    item = PyTuple_GET_ITEM(seq, i);
  }
  Py_XINCREF(item);
  return item;
}

template <class Seq>
struct sequence;

// One item of a sequence of T: the runtime's own element conversion.
template <class T>
struct element {
  // Inlined whole: this is the cost of a call per number, and the
  // compiler's budget for a unit of this size does not always cover it.
  __attribute__((flatten)) static bool check(PyObject *item) { return swig::check<T>(item); }
  template <class Seq>
  __attribute__((flatten)) static void append(PyObject *item, Seq &out) {
    out.insert(out.end(), swig::as<T>(item));
  }
};

// One row of a nested sequence: read in place when it can be walked, else
// exactly what swig::as / swig::check do with it.
template <class T>
struct element<std::vector<T> > {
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

template <class Seq>
struct sequence {
  typedef typename Seq::value_type value_type;

  // Each item is released as soon as it is read (and forgotten, so that the
  // handler never releases it twice). Left by an exception (a
  // failed item, or the unwinding that ends a thread at exit), the release
  // first checks that the thread may still touch Python (lifetimes.i).
  static bool check_items(PyObject *obj) {
    PyObject *item = nullptr;
    try {
      for (Py_ssize_t i = 0;; ++i) {
        item = item_at(obj, i);
        if (!item) return true;
        const bool ok = element<value_type>::check(item);
        Py_DECREF(item);
        item = nullptr;
        if (!ok) return false;
      }
    } catch (...) {
      vantrel_xdecref(item);
      throw;
    }
  }

  static void read_items(PyObject *obj, Seq &out) {
    out.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(obj)));
    PyObject *item = nullptr;
    try {
      for (Py_ssize_t i = 0;; ++i) {
        item = item_at(obj, i);
        if (!item) return;
        element<value_type>::append(item, out);
        Py_DECREF(item);
        item = nullptr;
      }
    } catch (...) {
      vantrel_xdecref(item);
      throw;
    }
  }

  // A sequence with an item that was refused (a destroyed object, a node
  // that no longer exists) reports that item's refusal.
  static int asptr(PyObject *obj, Seq **seq) {
    vantrel_item_refusals scope;
    return scope.result(read(obj, seq));
  }

  static int read(PyObject *obj, Seq **seq) {
    if (walkable(obj)) {
      if (!seq) return check_items(obj) ? SWIG_OK : SWIG_ERROR;
      // Failures end as in the generic path: the element's error stays, or
      // the exception's text becomes a TypeError.
      Seq *out = nullptr;
      try {
        out = new Seq();
        read_items(obj, *out);
        if (!PyErr_Occurred()) {
          *seq = out;
          return SWIG_NEWOBJ;
        }
      } catch (std::exception &e) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, e.what());
      }
      delete out;
      return SWIG_ERROR;
    }
    // Once the call holds a caller's exception, none of the caller's code
    // runs again (a list or tuple is read without any).
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (!seq && one_shot(obj)) return SWIG_OK;
    return generic(obj, seq);
  }

  // The runtime's generic path: a native object of the sequence's own class
  // (None: no object), or any iterable.
  static int generic(PyObject *obj, Seq **seq) {
    if (obj == Py_None || SWIG_Python_GetSwigThis(obj)) {
      return SWIG_IsOK(native(obj, seq)) ? SWIG_OLDOBJ : SWIG_ERROR;
    }
    if (!iterable(obj)) return SWIG_ERROR;
    if (!seq) return iteration<Seq>::check(obj) ? SWIG_OK : SWIG_ERROR;
    return iteration<Seq>::make(obj, seq) ? SWIG_NEWOBJ : SWIG_ERROR;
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
      if (methods != nullptr && methods->sq_length != nullptr) {
        vantrel_keep_raised();
      } else {
        PyErr_Clear();
      }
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

// A dict is read by its items() (the caller's, for a subclass), anything
// else as a native map, as the runtime does; reading the items is the
// iteration above.
template <>
struct traits_asptr<std::unordered_map<std::string, float> > {
  typedef std::unordered_map<std::string, float> map_type;
  static int asptr(PyObject *obj, map_type **val) {
    if (vantrel_raised_kept()) return SWIG_ERROR;
    if (!PyDict_Check(obj)) return vantrel_conversion::native(obj, val);
    swig::SwigVar_PyObject items = PyObject_CallMethod(obj, "items", nullptr);
    if (!items) {
      vantrel_keep_raised();
      return SWIG_ERROR;
    }
    typedef vantrel_conversion::iteration<map_type, std::pair<std::string, float> > items_of;
    if (!vantrel_conversion::iterable(items)) return SWIG_ERROR;
    if (!val) return items_of::check(items) ? SWIG_OK : SWIG_ERROR;
    return items_of::make(items, val) ? SWIG_NEWOBJ : SWIG_ERROR;
  }
};
}  // namespace swig
%}
