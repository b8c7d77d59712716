// Ownership and lifetimes: who may free a native object, and when.
//
// Hazard: Python code runs in the middle of a call (a property or
// __getattr__ that yields "this", an iterable read for a later argument, a
// list subclass's __iter__) and drops, replaces or destroys an object whose
// pointer the call already converted; a borrowed object given ownership frees
// what its owner still holds; a view outlives its owner.
//
// Rules, each kept in one place below:
// - Objects in use. Every entry of the method table runs inside a call frame
//   that its trampoline opens. The frame holds a
//   strong reference ("pin") to every runtime object whose pointer the call
//   converted, to the owner of every view among them and to the root object
//   of every tree a node argument belongs to (also while its user has
//   disowned it: nodes.i), until the entry returns. So no
//   callback can free them. An explicit destroy of a pinned object is
//   deferred to the end of the last call (of any thread) that pins it, and every call
//   that pins it refuses to run its operation ("the object was destroyed
//   while the call was reading its arguments").
// - Call state (pins, the refusal an argument's conversion left, the tree the
//   call works on) lives in the frame. Frames live on the heap, in one list
//   of every running call, through which a destroy and a tree change see the
//   calls of every thread. Calls need not nest: Python code run inside a
//   call may hand the interpreter lock to another thread, or switch to
//   another greenlet of the same thread (whose C stack then replaces this
//   one's), and calls start and end there in between. So the running call
//   is not simply the newest one: it is the newest call of this thread
//   whose Python data stack top is the thread's own now (each greenlet has
//   a data stack of its own). A per-thread pointer to the last call found
//   makes that one compare in the common case.
// - After fork, the child ends the calls of the threads it does not have.
// - Nothing touches Python without the interpreter lock. At interpreter
//   exit a daemon thread that waits for the lock inside a call (Python code
//   run by an argument's conversion, a collection's finaliser) is ended with
//   pthread_exit; that unwinding passes through the entry (errors.i rethrows
//   it), skips the end of the frame, and leaves its pins and deferred
//   destroys to the end of the process. Whatever runs on the way (the
//   runtime's own reference holders, swig::SwigVar_PyObject, and other
//   destructors) first checks that the thread state holding the lock is the
//   call's own; the thread's state may be freed already, so nothing reads it.
// - Ownership: an object may raise its ownership flag only when it already
//   owns its native object, or when it owned it and its user disowned it.
// - Views (member containers, node objects, iterators returned by stepping)
//   hold their owner's runtime object through a link, so releasing the owner
//   first cannot free what they read; a view of a view links to the first
//   owner, so every view is one link away from it.
//
// Relied on by: conversion.i (pins every converted object, refuses views of
// destroyed owners), nodes.i (pins a node's root object, finds the call's
// tree), errors.i (reports a frame's refusal), and the typemaps of vantrel.i.

%insert("runtime") %{
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// Links of a runtime object, in its own dictionary under int keys: attribute
// assignment and deletion use str keys and never reach them, and they are
// released with the object.
enum vantrel_link {
  vantrel_link_owner,    // the runtime object a view reads into
  vantrel_link_stamp,    // a node object's proof of validity (nodes.i)
  vantrel_link_element,  // the copy an element handle reads
  vantrel_link_may_own,  // disowned by its user: may take ownership back
  vantrel_link_keep,     // the Python object a view was read from, kept alive with it
  vantrel_link_count
};

static PyObject *vantrel_link_key(vantrel_link link) {
  static PyObject *keys[vantrel_link_count];  // immutable once made
  if (keys[link] == nullptr) keys[link] = PyLong_FromLong(link);
  return keys[link];
}

// Sets (value) or removes (null) a link; false with an error set.
static bool vantrel_link_set(SwigPyObject *holder, vantrel_link link, PyObject *value) {
  PyObject *key = vantrel_link_key(link);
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

// The link (borrowed), or null; never sets an error.
static PyObject *vantrel_link_get(const SwigPyObject *holder, vantrel_link link) {
  if (holder == nullptr || holder->swigdict == nullptr) return nullptr;
  PyObject *key = vantrel_link_key(link);
  PyObject *value = key ? PyDict_GetItemWithError(holder->swigdict, key) : nullptr;
  if (value == nullptr) PyErr_Clear();
  return value;
}

static SwigPyObject *vantrel_owner(const SwigPyObject *view) {
  return reinterpret_cast<SwigPyObject *>(vantrel_link_get(view, vantrel_link_owner));
}

// Call frames ---------------------------------------------------------------

// Why an argument was refused, kept until the wrapper raises it (errors.i).
struct vantrel_refusal {
  PyObject *type = nullptr;    // exception type; null: nothing refused
  const char *why = nullptr;   // static text
  PyObject *object = nullptr;  // what was given (compared, never followed)
};

class PathTrie;

// A running call. Frames live on the heap and are reused, never freed: a
// greenlet that switches away inside a call has its C stack copied out and
// overwritten, so nothing that other code reaches may live there.
struct vantrel_call {
  // The call this one runs inside, on the same greenlet of the same thread
  // (null when it runs inside none, or when that could not be told).
  vantrel_call *outer;
  vantrel_call *newer, *older;  // every running call of every thread
  PyThreadState *thread_state;  // the one that held the interpreter lock when the call began
  uint64_t thread_id;  // its number, never reused (its address may be, once its thread ended)
  // The top of the Python data stack when the call began. Every greenlet has
  // a data stack of its own, and the call's own code always finds the top
  // where it was (Python code run in between pushes and pops its frames), so
  // the call's code runs exactly while the thread's top equals this.
  PyObject **stack_top;
  PyObject *args;  // the entry's arguments (the tuple, or the single object)
  vantrel_refusal refusal;
  // A pinned object whose destroy was requested while this call read its
  // arguments: the call must not run its operation.
  SwigPyObject *interrupted_by;
  // The root of the tree of the first node the call converted.
  PathTrie *tree;
  // Pins: strong references, released when the call ends.
  size_t pin_count;
  PyObject *pins[6];
  std::vector<PyObject *> *more_pins;
  // Destroys deferred to the end of this call (strong references).
  std::vector<PyObject *> *deferred;
  // What the call read of its iterable arguments (conversion.i).
  struct vantrel_reads *reads;

  void pin(PyObject *object);  // takes the reference
  bool pins_object(const PyObject *object) const;
};

// Every running call, newest first, and the frames free for reuse; changed
// with the interpreter lock held.
static vantrel_call *vantrel_calls = nullptr;
static vantrel_call *vantrel_spare_calls = nullptr;
// The call this thread began or went back to last: null, or a running call
// of this thread (of any of its greenlets). Read by one instruction: every
// entry and every conversion asks for it.
static thread_local vantrel_call *vantrel_last_call __attribute__((tls_model("initial-exec"))) = nullptr;

// The thread state that holds the interpreter lock (null while nobody does);
// read, never followed.
static inline PyThreadState *vantrel_lock_holder() {
#if PY_VERSION_HEX >= 0x030d0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

static inline PyObject **vantrel_stack_top(const PyThreadState *state) {
#if PY_VERSION_HEX >= 0x030b0000
  return state->datastack_top;
#else
  return reinterpret_cast<PyObject **>(state->frame);
#endif
}

// The newest running call of this thread whose code runs now, found when the
// last one is not it: another greenlet ran (or runs now), or a call ended.
// Null when none is, and without the interpreter lock (a thread ended inside
// a call, at exit, unwinds without it).
static vantrel_call *vantrel_find_running_call(vantrel_call *last) __attribute__((noinline));
static vantrel_call *vantrel_find_running_call(vantrel_call *last) {
  PyThreadState *state = last->thread_state;
  if (state != vantrel_lock_holder()) return nullptr;
  PyObject **top = vantrel_stack_top(state);
  for (vantrel_call *call = vantrel_calls; call != nullptr; call = call->older) {
    if (call->stack_top == top && call->thread_state == state && call->thread_id == state->id) {
      return vantrel_last_call = call;
    }
  }
  return nullptr;
}

// The call whose code runs now on this thread, or null.
static inline vantrel_call *vantrel_running_call() {
  vantrel_call *call = vantrel_last_call;
  if (call == nullptr || call->stack_top == vantrel_stack_top(call->thread_state)) return call;
  return vantrel_find_running_call(call);
}

// Whether this thread may touch Python objects: outside any call (module
// set-up, deallocation) it holds the lock; inside one, while the lock holder
// is still the call's own thread state (every call of a thread has the same).
static inline bool vantrel_python_usable() {
  const vantrel_call *call = vantrel_last_call;
  return call == nullptr || call->thread_state == vantrel_lock_holder();
}

// The runtime's reference holders release through this: a reference whose
// holder is unwound without the lock is left to the end of the process. Out
// of line, as one call in every holder's destructor.
static void vantrel_xdecref(PyObject *object) __attribute__((noinline));
static void vantrel_xdecref(PyObject *object) {
  if (object != nullptr && vantrel_python_usable()) Py_DECREF(object);
}
#undef SWIG_Py_XDECREF
#define SWIG_Py_XDECREF vantrel_xdecref

// A function that does nothing, run by a call that finds no Python data stack
// (a greenlet that ran no Python function yet): its frame makes the stack,
// which then stays as long as the greenlet.
static PyObject *vantrel_make_stack = nullptr;

// Opens a frame for an entry; null with an error set when it cannot.
static vantrel_call *vantrel_call_begin(PyObject *arguments) __attribute__((noinline));
static vantrel_call *vantrel_call_begin(PyObject *arguments) {
  PyThreadState *state = vantrel_lock_holder();
  PyObject **top = vantrel_stack_top(state);
  if (top == nullptr && vantrel_make_stack != nullptr) {
    // A destroy run by a deallocation may begin with an error set: it stays.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *done = PyObject_CallNoArgs(vantrel_make_stack);
    if (done == nullptr) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      return nullptr;
    }
    Py_DECREF(done);
    PyErr_Restore(type, value, traceback);
    top = vantrel_stack_top(state);
  }
  vantrel_call *call = vantrel_spare_calls;
  if (call != nullptr) {
    vantrel_spare_calls = call->older;
  } else {
    call = new (std::nothrow) vantrel_call;
    if (call == nullptr) {
      PyErr_NoMemory();
      return nullptr;
    }
    call->more_pins = nullptr;
    call->deferred = nullptr;
    call->reads = nullptr;
  }
  call->outer = vantrel_running_call();
  call->newer = nullptr;
  call->older = vantrel_calls;
  if (vantrel_calls != nullptr) vantrel_calls->newer = call;
  vantrel_calls = call;
  call->thread_state = state;
  call->thread_id = state->id;
  call->stack_top = top;
  call->args = arguments;
  call->refusal = vantrel_refusal();
  call->interrupted_by = nullptr;
  call->tree = nullptr;
  call->pin_count = 0;
  vantrel_last_call = call;
  return call;
}

static bool vantrel_hand_destroy(PyObject *object, bool own);

void vantrel_call::pin(PyObject *object) {
  if (pin_count > 0 && (pin_count <= 6 ? pins[pin_count - 1] : more_pins->back()) == object) {
    Py_DECREF(object);  // pinned just before (a root and its node, say)
    return;
  }
  if (pin_count < 6) {
    pins[pin_count++] = object;
    return;
  }
  if (more_pins == nullptr) more_pins = new std::vector<PyObject *>;
  more_pins->push_back(object);
  ++pin_count;
}

bool vantrel_call::pins_object(const PyObject *object) const {
  for (size_t i = 0; i < pin_count && i < 6; ++i) {
    if (pins[i] == object) return true;
  }
  if (more_pins != nullptr) {
    for (PyObject *pinned : *more_pins) {
      if (pinned == object) return true;
    }
  }
  return false;
}

static void vantrel_unlink(vantrel_call *call) {
  if (call->newer != nullptr) call->newer->older = call->older;
  else vantrel_calls = call->older;
  if (call->older != nullptr) call->older->newer = call->newer;
}

// Releases what an unlinked frame holds and makes it free for reuse.
// Releasing may run destructors and Python code: the error set stays.
static void vantrel_reads_release(vantrel_reads *reads);
static void vantrel_call_release(vantrel_call *call) {
  if (call->reads != nullptr) vantrel_reads_release(call->reads);
  // Pins that others hold too go first: releasing them runs no code.
  size_t kept = 0;
  for (size_t i = 0; i < call->pin_count && i < 6; ++i) {
    PyObject *object = call->pins[i];
    if (Py_REFCNT(object) > 1) Py_DECREF(object);
    else call->pins[kept++] = object;
  }
  if (call->more_pins == nullptr) call->pin_count = kept;
  if (call->pin_count != 0 || call->more_pins != nullptr || call->deferred != nullptr) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    std::vector<PyObject *> *more_pins = call->more_pins, *deferred = call->deferred;
    call->pin_count = 0;
    call->more_pins = call->deferred = nullptr;
    for (size_t i = 0; i < kept; ++i) Py_DECREF(call->pins[i]);
    if (more_pins != nullptr) {
      for (PyObject *object : *more_pins) Py_DECREF(object);
      delete more_pins;
    }
    if (deferred != nullptr) {
      for (PyObject *object : *deferred) {
        // A call of another thread or greenlet may still be reading its arguments with it.
        if (vantrel_hand_destroy(object, true)) continue;
        SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(object);
        SwigPyClientData *data = sobj->ty ? static_cast<SwigPyClientData *>(sobj->ty->clientdata) : nullptr;
        if (sobj->own && sobj->ptr != nullptr && data != nullptr && data->destroy != nullptr) {
          PyObject *done = PyObject_CallOneArg(data->destroy, object);
          if (done == nullptr) PyErr_WriteUnraisable(data->destroy);
          Py_XDECREF(done);
        }
        Py_DECREF(object);
      }
      delete deferred;
    }
    PyErr_Restore(type, value, traceback);
  }
  call->older = vantrel_spare_calls;
  vantrel_spare_calls = call;
}

// Ends a call whose entry returned (the lock is held). A thread ended inside
// a call (at exit a daemon thread that waits for the lock in Python code an
// argument's conversion runs is ended with pthread_exit) never gets here:
// its frame stays running with its pins and deferred destroys, to the end of
// the process. Not a destructor, so that Python code run by the releases can
// be unwound that way too.
static void vantrel_call_end(vantrel_call *call) __attribute__((noinline));
static void vantrel_call_end(vantrel_call *call) {
  vantrel_unlink(call);
  vantrel_call *last = call->outer;
  if (last == nullptr) {
    // Calls of this thread's other greenlets, or ones this call ran inside of
    // that were not told apart: the next access finds the right one.
    for (last = vantrel_calls; last != nullptr; last = last->older) {
      if (last->thread_state == call->thread_state && last->thread_id == call->thread_id) break;
    }
  }
  vantrel_last_call = last;
  vantrel_call_release(call);
}

// After fork, in the child: the calls of the other threads, which do not
// exist there, end (their pins and deferred destroys are released).
static PyObject *vantrel_after_fork(PyObject *, PyObject *) {
  PyThreadState *state = vantrel_lock_holder();
  std::vector<vantrel_call *> gone;
  for (vantrel_call *call = vantrel_calls; call != nullptr; call = call->older) {
    if (call->thread_state != state || call->thread_id != state->id) gone.push_back(call);
  }
  for (vantrel_call *call : gone) vantrel_unlink(call);
  for (vantrel_call *call : gone) vantrel_call_release(call);
  Py_RETURN_NONE;
}

// Pins an object (a new reference is taken) in the running call; false
// when no call runs (the caller then must not keep a borrowed pointer).
static bool vantrel_pin(PyObject *object) {
  vantrel_call *call = vantrel_running_call();
  if (call == nullptr || Py_REFCNT(object) == 0) return false;
  Py_INCREF(object);
  call->pin(object);
  return true;
}

// Every entry of the method table runs through a trampoline that opens its
// frame. The method table keeps its entries, names and calling forms; only
// the function each entry points to is the trampoline of that entry.
#define VANTREL_MAX_ENTRIES 640
// The table's own functions, filled once when the first import installs the
// trampolines (under the interpreter lock) and only read afterwards.
static PyCFunction vantrel_entry_function[VANTREL_MAX_ENTRIES];

// Runs an entry's function inside a frame of its own (the trampolines, and
// the attach entries that replace the table's).
static inline PyObject *vantrel_framed(PyCFunction function, PyObject *self, PyObject *args) {
  vantrel_call *call = vantrel_call_begin(args);
  if (call == nullptr) return nullptr;
  PyObject *result = function(self, args);
  vantrel_call_end(call);
  return result;
}

template <size_t I>
static PyObject *vantrel_entry(PyObject *self, PyObject *args) {
  return vantrel_framed(vantrel_entry_function[I], self, args);
}

template <size_t... I>
static std::array<PyCFunction, sizeof...(I)> vantrel_entries(std::index_sequence<I...>) {
  return {{&vantrel_entry<I>...}};
}

static int vantrel_install_frames(PyMethodDef *table) {
  static bool installed = false;  // the table is shared by every import
  if (installed) return 0;
  static const std::array<PyCFunction, VANTREL_MAX_ENTRIES> trampolines =
      vantrel_entries(std::make_index_sequence<VANTREL_MAX_ENTRIES>{});
  size_t count = 0;
  while (table[count].ml_name != nullptr) ++count;
  if (count > VANTREL_MAX_ENTRIES) {
    PyErr_SetString(PyExc_SystemError, "vantrel: more entries than call frames (raise VANTREL_MAX_ENTRIES)");
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    vantrel_entry_function[i] = table[i].ml_meth;
    table[i].ml_meth = trampolines[i];
  }
  installed = true;
  return 0;
}

// Destroys -------------------------------------------------------------------

// The oldest running call that pins the object; own: the running call of
// this thread counts too.
static vantrel_call *vantrel_pinning_call(const PyObject *object, bool own) {
  const vantrel_call *running = own ? nullptr : vantrel_running_call();
  vantrel_call *found = nullptr;
  for (vantrel_call *call = vantrel_calls; call != nullptr; call = call->older) {
    if (call != running && call->pins_object(object)) found = call;
  }
  return found;
}

// Whether a call other than the running one (a destroy's or a decode's own,
// which pins its arguments) pins the object.
static bool vantrel_pinned_elsewhere(const PyObject *object) {
  return vantrel_pinning_call(object, false) != nullptr;
}

// Hands a destroy (a strong reference) to a call that pins the object,
// own: counting the running call; false when none does.
static bool vantrel_hand_destroy(PyObject *object, bool own) {
  vantrel_call *user = vantrel_pinning_call(object, own);
  if (user == nullptr) return false;
  if (user->deferred == nullptr) user->deferred = new std::vector<PyObject *>;
  user->deferred->push_back(object);
  return true;
}

// A destroy of an object that running calls other than this one use: they
// refuse to run, and the last of them to end destroys it (a call that ends
// while another still pins it passes it on). False when no other call uses it.
static bool vantrel_defer_destroy(SwigPyObject *sobj) {
  PyObject *object = reinterpret_cast<PyObject *>(sobj);
  vantrel_call *user = vantrel_pinning_call(object, false);
  if (user == nullptr) return false;
  const vantrel_call *running = vantrel_running_call();
  bool waiting = false;
  for (vantrel_call *call = vantrel_calls; call != nullptr; call = call->older) {
    if (call != running && call->pins_object(object)) call->interrupted_by = sobj;
    if (call->deferred == nullptr) continue;
    for (PyObject *deferred : *call->deferred) waiting = waiting || deferred == object;
  }
  if (waiting) return true;
  if (user->deferred == nullptr) user->deferred = new std::vector<PyObject *>;
  Py_INCREF(object);
  user->deferred->push_back(object);
  return true;
}

// Ownership ----------------------------------------------------------------

static void vantrel_root_owner_changed(SwigPyObject *sobj);  // nodes.i

static bool vantrel_acquire_allowed(PyObject *v) {
  SwigPyObject *object = reinterpret_cast<SwigPyObject *>(v);
  if (object->own || (object->ptr != nullptr && vantrel_link_get(object, vantrel_link_may_own) != nullptr)) {
    return true;
  }
  PyErr_SetString(PyExc_ValueError,
                  "the object cannot take ownership of its native object: it never owned it "
                  "(a borrowed view), or it was destroyed or handed over");
  return false;
}

static PyObject *vantrel_disown(PyObject *v, PyObject *args) {
  SwigPyObject *object = reinterpret_cast<SwigPyObject *>(v);
  if (object->own && !vantrel_link_set(object, vantrel_link_may_own, Py_True)) return nullptr;
  PyObject *done = SwigPyObject_disown(v, args);
  vantrel_root_owner_changed(object);
  return done;
}

static PyObject *vantrel_acquire(PyObject *v, PyObject *args) {
  if (!vantrel_acquire_allowed(v)) return nullptr;
  PyObject *done = SwigPyObject_acquire(v, args);
  vantrel_root_owner_changed(reinterpret_cast<SwigPyObject *>(v));
  return done;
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

// A handed-over or destroyed object: no pointer, no ownership, no way back.
static void vantrel_release(SwigPyObject *sobj) {
  sobj->own = 0;
  sobj->ptr = nullptr;
  vantrel_link_set(sobj, vantrel_link_may_own, nullptr);
}

// Weak references ----------------------------------------------------------

// The runtime object takes weak references but its deallocation never clears
// them, so a weak reference would hand out the freed object. Cleared first
// here, as for any Python object.
static destructor vantrel_runtime_dealloc = nullptr;  // set once, at the first import
static void vantrel_dealloc(PyObject *v) {
  if (reinterpret_cast<SwigPyObject *>(v)->weakreflist != nullptr) PyObject_ClearWeakRefs(v);
  vantrel_runtime_dealloc(v);
}

// Views ----------------------------------------------------------------------

// Links a view to the runtime object it reads into (the owner's own owner
// when the owner is a view itself), and keeps the object it was read from.
static bool vantrel_link_view(PyObject *view, SwigPyObject *owner, PyObject *from);
%}

%{
// The runtime object behind an argument of the running call (pinned by it).
static SwigPyObject *vantrel_swig_this(PyObject *object);

static bool vantrel_link_view(PyObject *view, SwigPyObject *owner, PyObject *from) {
  if (view == nullptr || view == Py_None || owner == nullptr) return true;
  SwigPyObject *holder = vantrel_swig_this(view);
  if (holder == nullptr || holder == owner) return true;
  if (SwigPyObject *first = vantrel_owner(owner)) owner = first;
  if (!vantrel_link_set(holder, vantrel_link_owner, reinterpret_cast<PyObject *>(owner))) return false;
  return from == nullptr || vantrel_link_set(holder, vantrel_link_keep, from);
}

static bool vantrel_link_view(PyObject *view, PyObject *owner) {
  return vantrel_link_view(view, owner ? vantrel_swig_this(owner) : nullptr, owner);
}

static bool vantrel_root_creator(const SwigPyObject *sobj);  // nodes.i

// The object of a destroy entry, or of `it += n` (which hands its native
// object over to the result): it must own its native object. A destroy
// takes it at once, or, when a running call uses the object, defers it to
// the end of the last such call (0: the entry returns None). 1: go on,
// -1: an error is set.
static int vantrel_take_over(PyObject *input, void **out, swig_type_info *ty, const char *symname, int argnum,
                             const char *type) {
  const bool destroy = std::strncmp(symname, "delete_", 7) == 0;
  *out = nullptr;
  if (input == Py_None) return 1;
  SwigPyObject *sobj = vantrel_find(input, ty);
  if (sobj == nullptr) {
    const vantrel_call *call = vantrel_running_call();
    const bool refused = call && call->refusal.object == input;
    const std::string msg = std::string("in method '") + symname + "', argument " + std::to_string(argnum) +
                            " of type '" + type + "'";
    SWIG_Error(refused ? VANTREL_REFUSED : SWIG_TypeError, msg.c_str());
    return -1;
  }
  if (!sobj->own) {
    PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: %s", symname, argnum,
                 sobj->ptr == nullptr ? "the object was destroyed"
                                      : "the object does not own its native object (a borrowed view)");
    return -1;
  }
  if (destroy && ty == SWIGTYPE_p_PathTrie && !vantrel_root_creator(sobj)) {
    PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: only the PathTrie object that created "
                 "this root can destroy it", symname, argnum);
    return -1;
  }
  if (!destroy) {
    *out = sobj->ptr;
    return 1;
  }
  if (vantrel_defer_destroy(sobj)) return 0;
  *out = sobj->ptr;
  vantrel_release(sobj);
  return 1;
}

// `it += n` done: the result owns the native iterator now.
static void vantrel_hand_over(PyObject *input) {
  if (SwigPyObject *sobj = vantrel_swig_this(input)) vantrel_release(sobj);
}

// Element handles of PairDoubleVectorVector hold their own copy of the
// element, owned by the capsule in their element link: the container's
// storage moves when it changes, the copy does not.
typedef std::pair<double, std::vector<int> > vantrel_element;
static void vantrel_free_element(PyObject *capsule) {
  delete static_cast<vantrel_element *>(PyCapsule_GetPointer(capsule, "vantrel.element"));
}
static bool vantrel_detach_element(PyObject *result) {
  SwigPyObject *handle = vantrel_swig_this(result);
  if (handle == nullptr || handle->ptr == nullptr || handle->own) return true;
  vantrel_element *copy = new vantrel_element(*static_cast<vantrel_element *>(handle->ptr));
  PyObject *capsule = PyCapsule_New(copy, "vantrel.element", vantrel_free_element);
  if (capsule == nullptr) {
    delete copy;
    return false;
  }
  const bool rc = vantrel_link_set(handle, vantrel_link_element, capsule);
  Py_DECREF(capsule);
  if (!rc) return false;
  handle->ptr = copy;
  return true;
}
%}

%init %{
  if (vantrel_install_frames(SwigMethods) != 0) return -1;
  if (vantrel_make_stack == nullptr) {
    PyObject *globals = Py_BuildValue("{s:O}", "__builtins__", PyEval_GetBuiltins());
    vantrel_make_stack = globals ? PyRun_String("lambda: None", Py_eval_input, globals, globals) : nullptr;
    Py_XDECREF(globals);
    if (vantrel_make_stack == nullptr) return -1;
    // Once per process: the hook outlives any import of the module.
    static PyMethodDef after_fork = {"vantrel_after_fork", vantrel_after_fork, METH_NOARGS, nullptr};
    PyObject *hook = PyCFunction_New(&after_fork, nullptr);
    PyObject *os = PyImport_ImportModule("os");
    PyObject *at_fork = os ? PyObject_GetAttrString(os, "register_at_fork") : nullptr;
    PyObject *no_args = PyTuple_New(0);
    PyObject *kwargs = hook ? Py_BuildValue("{s:O}", "after_in_child", hook) : nullptr;
    PyObject *done = at_fork && no_args && kwargs ? PyObject_Call(at_fork, no_args, kwargs) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(kwargs);
    Py_XDECREF(no_args);
    Py_XDECREF(at_fork);
    Py_XDECREF(os);
    Py_XDECREF(hook);
    if (done == nullptr) return -1;
  }
  if (vantrel_runtime_dealloc == nullptr) {
    vantrel_runtime_dealloc = SwigPyObject_Type()->tp_dealloc;
    SwigPyObject_Type()->tp_dealloc = vantrel_dealloc;
  }
  for (PyMethodDef *method = SwigPyObject_methods; method->ml_name != nullptr; ++method) {
    // The runtime object's own methods: the ownership rule above.
    if (std::strcmp(method->ml_name, "own") == 0) method->ml_meth = vantrel_own;
    if (std::strcmp(method->ml_name, "acquire") == 0) method->ml_meth = vantrel_acquire;
    if (std::strcmp(method->ml_name, "disown") == 0) method->ml_meth = vantrel_disown;
  }
%}
