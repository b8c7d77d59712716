// Error texts: which Python error a refusal or a native exception becomes.
//
// Hazard: a refusal found while an argument converts (a destroyed object, a
// node that no longer exists, a malformed runtime object) must reach the
// caller with the number of that argument, also when the overload check found
// it and no form took the arguments; a native exception must never leave a
// wrapper. Text read from a frame other than the call's own, or from freed
// arguments, names the wrong argument or worse.
//
// Rule: the reason waits in the running call's frame (lifetimes.i), with the
// object it was about; the wrapper's own error path raises it as
// "in method 'X', argument N: <reason>", N coming from the wrapper's message
// or, after a failed overload check, from finding that object among the
// call's own arguments (then ", item J" for an item of a list or tuple).
// Before an operation runs, a call that an explicit destroy interrupted
// refuses to run. Native exceptions map to Python errors in one macro; the
// unwinding of a thread ended inside an entry passes through it.
//
// Relied on by conversion.i and nodes.i (which record reasons) and by every
// %exception of vantrel.i.

%insert("runtime") %{
#include <stdexcept>
#include <string>

// Raised by the binding's own helpers for an argument of the wrong kind.
struct vantrel_type_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

static void vantrel_refuse(PyObject *object, PyObject *type, const char *why) {
  vantrel_call *call = vantrel_running_call();
  if (call == nullptr) return;  // module set-up: a plain TypeError
  call->refusal = vantrel_refusal{type, why, object};
}

// A sequence reports the refusal of one of its items, not one left by an
// earlier failed form of the overload check.
struct vantrel_item_refusals {
  vantrel_refusal saved;
  vantrel_item_refusals() {
    if (vantrel_call *call = vantrel_running_call()) {
      saved = call->refusal;
      call->refusal = vantrel_refusal();
    }
  }
  int result(int res) const {
    const vantrel_call *call = SWIG_IsOK(res) ? nullptr : vantrel_running_call();
    if (call == nullptr) return res;
    return call->refusal.type != nullptr ? VANTREL_REFUSED : res;
  }
  ~vantrel_item_refusals() {
    if (!vantrel_python_usable()) return;  // a thread ended inside the conversion: its state is gone
    vantrel_call *call = vantrel_running_call();
    if (call != nullptr && call->refusal.type == nullptr) call->refusal = saved;
  }
};

static bool vantrel_node_uses(const SwigPyObject *node, const PyObject *sought);  // nodes.i

// Whether object is the one sought or, looked up by "this" in its instance
// dictionary, holds it, reads into it (a view) or is a node of its tree.
// Reads no attribute that could run Python code.
static bool vantrel_is_or_holds(PyObject *object, const PyObject *sought, bool by_this) {
  if (object == sought) return true;
  if (!by_this) return false;
  PyObject *held = object;
  if (Py_TYPE(object) != SwigPyObject_Type()) {
    PyObject **dict = _PyObject_GetDictPtr(object);
    if (dict == nullptr || *dict == nullptr) return false;
    held = PyDict_GetItemWithError(*dict, SWIG_This());
    if (held == nullptr) PyErr_Clear();
    if (held == nullptr || Py_TYPE(held) != SwigPyObject_Type()) return false;
  }
  const SwigPyObject *sobj = reinterpret_cast<const SwigPyObject *>(held);
  return held == sought || reinterpret_cast<const PyObject *>(vantrel_owner(sobj)) == sought ||
         vantrel_node_uses(sobj, sought);
}

// "argument N" or "argument N, item J" of the running call, found by looking
// for sought among its arguments; "an item of an argument" when not found.
static std::string vantrel_where(const PyObject *sought, bool by_this) {
  vantrel_call *call = vantrel_running_call();
  PyObject *args = call ? call->args : nullptr;
  if (args == nullptr) return "an item of an argument";
  if (!PyTuple_Check(args)) {
    if (vantrel_is_or_holds(args, sought, by_this)) return "argument 1";
    return "an item of an argument";
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
    if (vantrel_is_or_holds(PyTuple_GET_ITEM(args, i), sought, by_this)) {
      return "argument " + std::to_string(i + 1);
    }
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
    PyObject *arg = PyTuple_GET_ITEM(args, i);
    if (!PyList_CheckExact(arg) && !PyTuple_CheckExact(arg)) {
      const vantrel_read *read = vantrel_read_of(call, arg);  // an iterable, as the call read it
      arg = read ? read->items : nullptr;
    }
    if (arg == nullptr) continue;
    for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(arg); ++j) {
      if (vantrel_is_or_holds(PySequence_Fast_GET_ITEM(arg, j), sought, by_this)) {
        return "argument " + std::to_string(i + 1) + ", item " + std::to_string(j);
      }
    }
  }
  return "an item of an argument";
}

// The runtime's error of a failed conversion: "in method 'X', argument N of
// type 'T'" becomes "in method 'X', argument N: <reason>" for a refusal.
// A caller's exception kept by the conversion (conversion.i) is raised as
// itself, in place of either.
static void vantrel_error(int code, const char *msg) {
  if (vantrel_raise_kept()) return;
  vantrel_call *call = vantrel_running_call();
  if (code != VANTREL_REFUSED || call == nullptr || call->refusal.type == nullptr) {
    SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(code == VANTREL_REFUSED ? SWIG_TypeError : code), msg);
    return;
  }
  const char *type = std::strstr(msg, " of type '");
  const std::string where = type ? std::string(msg, type) : std::string(msg);
  PyErr_Format(call->refusal.type, "%s: %s", where.c_str(), call->refusal.why);
  call->refusal = vantrel_refusal();
}

// No form of an overloaded entry took the arguments: a refused object among
// them is the reason, reported with its argument number.
static void vantrel_overload_failed(const char *message) {
  if (vantrel_raise_kept()) return;
  vantrel_call *call = vantrel_running_call();
  if (call == nullptr || call->refusal.type == nullptr) {
    SWIG_Python_RaiseOrModifyTypeError(message);
    return;
  }
  const char *start = std::strchr(message, '\'');
  const char *end = start ? std::strchr(start + 1, '\'') : nullptr;
  const std::string name = end ? std::string(start + 1, end) : std::string("?");
  const std::string where = vantrel_where(call->refusal.object, false);
  PyErr_Clear();
  PyErr_Format(call->refusal.type, "in method '%s', %s: %s", name.c_str(), where.c_str(), call->refusal.why);
  call->refusal = vantrel_refusal();
}

#undef SWIG_Error
#define SWIG_Error(code, msg) vantrel_error(code, msg)
#define SWIG_Python_RaiseOrModifyTypeError vantrel_overload_failed

// Before the operation: a call whose argument was destroyed explicitly while
// it read its arguments (the destroy waits for the call's end) does not run.
static bool vantrel_call_may_run(const char *symname) {
  const SwigPyObject *destroyed = vantrel_destroyed_under(vantrel_running_call());
  if (destroyed == nullptr) return true;
  const std::string where = vantrel_where(reinterpret_cast<const PyObject *>(destroyed), true);
  PyErr_Format(PyExc_ValueError, "in method '%s', %s: the object was destroyed while the call was reading its arguments",
               symname, where.c_str());
  return false;
}
%}

// Native exception -> Python error. The container classes' own index and
// argument errors (out_of_range, invalid_argument) read the same way.
%define VANTREL_TRANSLATE(ACTION)
  if (!vantrel_call_may_run("$symname")) SWIG_fail;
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
    // Without the interpreter lock this is the unwinding of a thread ended
    // in Python code the entry ran (pthread_exit at interpreter exit): it must
    // go on. (Caught by its own type, abi::__forced_unwind binds a null reference.)
    if (!vantrel_python_usable()) throw;
    PyErr_SetString(PyExc_RuntimeError, "unknown native exception in $symname");
    SWIG_fail;
  }
%enddef

%exception {
  VANTREL_TRANSLATE($action)
}
