// The two checkpoints of the binding: every native pointer that a wrapper
// reads from a Python object passes vantrel_convert_ptr, and the ownership
// flag of every object can only be raised through vantrel_acquire_allowed.
// Both replace the runtime's own entry points (the conversion macros and the
// SwigPyObject methods own/acquire/disown), so no typemap, container template
// or helper can go around them.
//
// Also here: the links that tie an object to what it depends on (a view to
// its owner, a node to its tree's stamp, an element handle to its copy). They
// live in the SwigPyObject's own dictionary under keys that are not strings,
// so plain attribute assignment or deletion cannot reach them, and they are
// released with the native pointer they guard.

%insert("runtime") %{
#include <cstring>
#include <string>

// The SwigPyObject behind an object. The runtime's lookup compares a proxy's
// type by its qualified name, which it formats as a new string on every call;
// a proxy's "this" in its instance dictionary is found without that.
static SwigPyObject *vantrel_swig_this(PyObject *object) {
  PyTypeObject *swig_type = SwigPyObject_Type();
  if (Py_TYPE(object) == swig_type) return reinterpret_cast<SwigPyObject *>(object);
  PyObject **dict = _PyObject_GetDictPtr(object);
  if (dict != nullptr && *dict != nullptr) {
    PyObject *held = PyDict_GetItem(*dict, SWIG_This());
    if (held != nullptr && Py_TYPE(held) == swig_type) return reinterpret_cast<SwigPyObject *>(held);
  }
  return SWIG_Python_GetSwigThis(object);
}
#define SWIG_Python_GetSwigThis vantrel_swig_this

// Links --------------------------------------------------------------------

static PyObject *vantrel_link_key(const char *name) {
  // An int: attribute names are strings, so setattr/delattr on the object
  // never address it.
  static struct { const char *name; PyObject *key; } keys[8];
  for (auto &slot : keys) {
    if (slot.name == nullptr) {
      slot.key = PyLong_FromSsize_t(&slot - keys);
      if (slot.key == nullptr) return nullptr;
      slot.name = name;
      return slot.key;
    }
    if (slot.name == name || std::strcmp(slot.name, name) == 0) return slot.key;
  }
  PyErr_SetString(PyExc_SystemError, "vantrel: too many kinds of link");
  return nullptr;
}

// Sets (value) or removes (null) a link of the object; false with an error set.
static bool vantrel_link_set(PyObject *object, const char *name, PyObject *value) {
  SwigPyObject *holder = SWIG_Python_GetSwigThis(object);
  PyObject *key = vantrel_link_key(name);
  if (holder == nullptr || key == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "vantrel: a link needs a native object");
    return false;
  }
  if (holder->swigdict == nullptr) {
    if (value == nullptr) return true;
    holder->swigdict = PyDict_New();
    if (holder->swigdict == nullptr) return false;
  }
  if (value != nullptr) return PyDict_SetItem(holder->swigdict, key, value) == 0;
  if (PyDict_DelItem(holder->swigdict, key) != 0) PyErr_Clear();
  return true;
}

// The object's link of that name (borrowed), or null; never sets an error.
static PyObject *vantrel_link_get(PyObject *object, const char *name) {
  SwigPyObject *holder = SWIG_Python_GetSwigThis(object);
  if (holder == nullptr || holder->swigdict == nullptr) return nullptr;
  PyObject *key = vantrel_link_key(name);
  PyObject *value = key ? PyDict_GetItemWithError(holder->swigdict, key) : nullptr;
  if (value == nullptr) PyErr_Clear();
  return value;
}

// Ownership ----------------------------------------------------------------

// An object may raise its ownership flag only when it already owns its
// native object, or when it owned it and was disowned by its user (the mark
// below). A borrowed view, an element handle, an iterator handed over to
// another object or a destroyed object never may: releasing it would free
// memory that something else holds.
static const char *const vantrel_may_own = "may own";

static bool vantrel_acquire_allowed(PyObject *v) {
  SwigPyObject *object = reinterpret_cast<SwigPyObject *>(v);
  if (object->own || (object->ptr != nullptr && vantrel_link_get(v, vantrel_may_own) != nullptr)) {
    return true;
  }
  PyErr_SetString(PyExc_ValueError,
                  "the object cannot take ownership of its native object: it never owned it "
                  "(a borrowed view), or it was destroyed or handed over");
  return false;
}

static PyObject *vantrel_disown(PyObject *v, PyObject *args) {
  if (reinterpret_cast<SwigPyObject *>(v)->own && !vantrel_link_set(v, vantrel_may_own, Py_True)) {
    return nullptr;
  }
  return SwigPyObject_disown(v, args);
}

static PyObject *vantrel_acquire(PyObject *v, PyObject *args) {
  if (!vantrel_acquire_allowed(v)) return nullptr;
  return SwigPyObject_acquire(v, args);
}

static PyObject *vantrel_own(PyObject *v, PyObject *args) {
  PyObject *value = nullptr;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &value)) return nullptr;
  const bool owned = reinterpret_cast<SwigPyObject *>(v)->own != 0;
  if (value != nullptr) {
    const int take = PyObject_IsTrue(value);
    if (take < 0) return nullptr;
    PyObject *done = take ? vantrel_acquire(v, nullptr) : vantrel_disown(v, nullptr);
    if (done == nullptr) return nullptr;
    Py_DECREF(done);
  }
  return PyBool_FromLong(owned);
}

// Installed over the runtime's methods of the same names (the method
// descriptors read the function from this table at every call).
static void vantrel_guard_ownership() {
  for (PyMethodDef *method = SwigPyObject_methods; method->ml_name != nullptr; ++method) {
    if (std::strcmp(method->ml_name, "own") == 0) method->ml_meth = vantrel_own;
    if (std::strcmp(method->ml_name, "acquire") == 0) method->ml_meth = vantrel_acquire;
    if (std::strcmp(method->ml_name, "disown") == 0) method->ml_meth = vantrel_disown;
  }
}

// Pointer conversion -------------------------------------------------------

// Returned for an object that must not be used (destroyed, or a node that no
// longer exists). Why is kept until the error is raised: by the argument's
// conversion (SWIG_Error below), or by the overload check when no form took
// the arguments.
#define VANTREL_REFUSED (-201)
// Conversion of the object a method is called on: a destroyed one converts
// to null, which the method's check refuses with the null-reference TypeError
// it has always given (a destroyed object is never read as "no object" there).
#define VANTREL_POINTER_SELF 0x100
static std::string vantrel_refusal;
static PyObject *vantrel_refused_object = nullptr;  // compared only, never followed
static PyObject *vantrel_call_args = nullptr;       // the current entry's arguments

static int vantrel_refuse(PyObject *object, const char *why) {
  vantrel_refusal = why;
  vantrel_refused_object = object;
  return VANTREL_REFUSED;
}

// A sequence that failed because an item was refused reports the refusal.
static int vantrel_refused_or(int res) {
  return !SWIG_IsOK(res) && !vantrel_refusal.empty() ? VANTREL_REFUSED : res;
}

static int vantrel_convert_ptr(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own);

// "in method 'X', argument N of type 'T'" -> "in method 'X', argument N: why".
static void vantrel_error(int code, const char *msg) {
  if (code != VANTREL_REFUSED) {
    SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(code), msg);
    return;
  }
  const char *type = std::strstr(msg, " of type '");
  const std::string where = type ? std::string(msg, type) : std::string(msg);
  PyErr_Format(PyExc_ValueError, "%s: %s", where.c_str(), vantrel_refusal.c_str());
  vantrel_refusal.clear();
}

// No form of an overloaded entry took the arguments: a refused object among
// them is the reason, reported with its argument number when it is one.
static void vantrel_overload_failed(const char *message) {
  if (vantrel_refusal.empty()) {
    SWIG_Python_RaiseOrModifyTypeError(message);
    return;
  }
  const char *start = std::strchr(message, '\'');
  const char *end = start ? std::strchr(start + 1, '\'') : nullptr;
  const std::string name = end ? std::string(start + 1, end) : std::string("?");
  // The argument itself, or an item of a list or tuple given as the argument.
  std::string where = "in method '" + name + "', an item of an argument";
  PyObject *args = vantrel_call_args;
  for (Py_ssize_t i = 0; args != nullptr && PyTuple_Check(args) && i < PyTuple_GET_SIZE(args); ++i) {
    PyObject *arg = PyTuple_GET_ITEM(args, i);
    if (arg == vantrel_refused_object) {
      where = "in method '" + name + "', argument " + std::to_string(i + 1);
      break;
    }
    if (!PyList_CheckExact(arg) && !PyTuple_CheckExact(arg)) continue;
    for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(arg); ++j) {
      if (PySequence_Fast_GET_ITEM(arg, j) == vantrel_refused_object) {
        where = "in method '" + name + "', argument " + std::to_string(i + 1) + ", item " + std::to_string(j);
        i = PyTuple_GET_SIZE(args);
        break;
      }
    }
  }
  PyErr_Clear();
  PyErr_Format(PyExc_ValueError, "%s: %s", where.c_str(), vantrel_refusal.c_str());
  vantrel_refusal.clear();
}

// Every tuple entry starts here: a refusal left by an earlier call is forgotten.
static Py_ssize_t vantrel_unpack_tuple(PyObject *args, const char *name, Py_ssize_t min,
                                       Py_ssize_t max, PyObject **objs) {
  vantrel_refusal.clear();
  vantrel_refused_object = nullptr;
  vantrel_call_args = args;
  return SWIG_Python_UnpackTuple(args, name, min, max, objs);
}

#undef SWIG_Python_ConvertPtr
#undef SWIG_ConvertPtr
#undef SWIG_ConvertPtrAndOwn
#undef SWIG_ConvertInstance
#undef SWIG_Error
#define SWIG_Python_ConvertPtr(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
#define SWIG_ConvertPtr(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
#define SWIG_ConvertPtrAndOwn(obj, pptr, type, flags, own) vantrel_convert_ptr(obj, pptr, type, flags, own)
#define SWIG_ConvertInstance(obj, pptr, type, flags) vantrel_convert_ptr(obj, pptr, type, flags, 0)
#define SWIG_Error(code, msg) vantrel_error(code, msg)
#define SWIG_Python_RaiseOrModifyTypeError vantrel_overload_failed
#define SWIG_Python_UnpackTuple vantrel_unpack_tuple
%}

%{
static bool vantrel_node_checked(PyObject *input, PathTrie *node, const char *symname, int argnum);
static void vantrel_node_seen_now(PyObject *holder, const PathTrie *node);

// None converts to a null pointer ("no object"); an object whose pointer a
// destroy cleared is refused (but see VANTREL_POINTER_SELF), and so is a
// PathTrie node that no longer exists, wherever either is passed: as an
// argument, as an item of any sequence, in an overload check, and given to a
// destroy or a hand-over (which otherwise follow the runtime's rules). A
// hand-over (SWIG_POINTER_DISOWN) ends the right of the old object to take
// ownership back.
static int vantrel_convert_ptr(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own) {
  if (obj == nullptr || obj == Py_None || (flags & SWIG_POINTER_IMPLICIT_CONV)) {
    return SWIG_Python_ConvertPtrAndOwn(obj, ptr, ty, flags & ~VANTREL_POINTER_SELF, own);
  }
  // Looked up once: for an object that is not a proxy the lookup raises and
  // clears an AttributeError, which costs more than the rest of the check.
  PyObject *holder = reinterpret_cast<PyObject *>(SWIG_Python_GetSwigThis(obj));
  if (holder == nullptr) {
    if (own) *own = 0;
    return SWIG_ERROR;
  }
  const bool self = (flags & VANTREL_POINTER_SELF) != 0;
  flags &= ~VANTREL_POINTER_SELF;
  void *out = nullptr;
  const int res = SWIG_Python_ConvertPtrAndOwn(holder, &out, ty, flags, own);
  if (res == SWIG_ERROR_RELEASE_NOT_OWNED && reinterpret_cast<SwigPyObject *>(holder)->ptr == nullptr) {
    return vantrel_refuse(obj, "the object was destroyed");
  }
  if (!SWIG_IsOK(res)) return res;
  if (flags & SWIG_POINTER_DISOWN) vantrel_link_set(holder, vantrel_may_own, nullptr);
  if ((flags & SWIG_POINTER_RELEASE) != SWIG_POINTER_RELEASE) {
    if (out == nullptr && !self) return vantrel_refuse(obj, "the object was destroyed");
    if (ty == SWIGTYPE_p_PathTrie && out != nullptr &&
        !vantrel_node_checked(obj, static_cast<PathTrie *>(out), "", 0)) {
      // The node check's own words, without its "in method '', argument 0: ".
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyObject *text = value ? PyObject_Str(value) : nullptr;
      const char *why = text ? PyUnicode_AsUTF8(text) : nullptr;
      const char *cut = why ? std::strstr(why, ": ") : nullptr;
      std::string reason = cut ? cut + 2 : "the PathTrie node no longer exists";
      Py_XDECREF(text);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      PyErr_Clear();
      return vantrel_refuse(obj, reason.c_str());
    }
    if (ty == SWIGTYPE_p_PathTrie && out != nullptr && !reinterpret_cast<SwigPyObject *>(holder)->own) {
      vantrel_node_seen_now(holder, static_cast<PathTrie *>(out));
    }
  }
  if (ptr) *ptr = out;
  return res;
}
%}

%init %{
  vantrel_guard_ownership();
%}
