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
//   that its trampoline opens. The frame holds a strong reference ("pin") to
//   every runtime object whose pointer the call converted, to the owner of
//   every view among them and to the root object of every tree a node
//   argument belongs to (also while its user has disowned it: nodes.i),
//   until the entry returns. So no callback can free them. An explicit
//   destroy of a pinned object is deferred to the end of the last call (of
//   any thread) that pins it, and every call that began before the destroy
//   and pins it refuses to run its operation ("the object was destroyed
//   while the call was reading its arguments").
// - Call state (pins, the refusal an argument's conversion left, the tree the
//   call works on) lives in the frame, on the heap. Calls need not nest:
//   Python code run inside a call may hand the interpreter lock to another
//   thread, or switch to another greenlet of the same thread (whose C stack
//   then replaces this one's), and calls start and end there in between. So
//   the running call is not simply the newest one: it is the newest call of
//   this thread whose Python data stack top is the thread's own now (each
//   greenlet has a data stack of its own). A per-thread pointer to the last
//   call found makes that one compare in the common case, and a table keyed
//   by the top finds it after a switch. A call that runs alone keeps its
//   pins to itself; once calls overlap, each object's pins are counted with
//   it, so "in use by another call" and "who destroys it" are one look-up,
//   whatever the number of calls in flight.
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
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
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
  // The shared call the frame table held under this call's key before it
  // (also links the spare frames).
  vantrel_call *shadowed;
  PyThreadState *thread_state;  // the one that held the interpreter lock when the call began
  uint64_t thread_id;  // its number, never reused (its address may be, once its thread ended)
  // The top of the Python data stack when the call began. Every greenlet has
  // a data stack of its own, and the call's own code always finds the top
  // where it was (Python code run in between pushes and pops its frames), so
  // the call's code runs exactly while the thread's top equals this.
  PyObject **stack_top;
  PyObject *args;  // the entry's arguments (the tuple, or the single object)
  vantrel_refusal refusal;
  uint64_t serial;  // the serial of the last destroy deferred before the call began
  bool shared;      // in the frame table, its pins counted with their objects
  // The root of the tree of the first node the call converted.
  PathTrie *tree;
  // Pins: strong references, released when the call ends, and the deferred
  // destroys that fall due then (the frame keeps the storage).
  std::vector<PyObject *> pins, due;
  // What the call read of its iterable arguments (conversion.i).
  struct vantrel_reads *reads = nullptr;

  void pin(PyObject *object);  // takes the reference
  bool runs_on(const PyThreadState *state) const { return thread_state == state && thread_id == state->id; }
};

// The pins of the shared calls on one object, and the serial of its deferred
// destroy (0: none; else the table holds a reference for it).
struct vantrel_pinned { size_t pins; uint64_t destroy; };

// A call runs alone (the lone call) until another begins; from then on both
// are shared, and so is every call that begins while another runs: the frame
// table finds the newest shared call by its data stack top (unique to a
// greenlet of a thread while it lives), and the pin table counts their pins.
// Never freed: threads ended at exit may still hold frames. Changed with the
// interpreter lock held.
static vantrel_call *vantrel_lone_call = nullptr;
static auto &vantrel_frames = *new std::unordered_map<PyObject **, vantrel_call *>;
static auto &vantrel_pinned_objects = *new std::unordered_map<const PyObject *, vantrel_pinned>;
static uint64_t vantrel_destroy_serial = 0;  // of the last destroy deferred
static vantrel_call *vantrel_spare_calls = nullptr;
// The call this thread began or went back to last: null, or a running call
// of this thread (of any of its greenlets). Read by one instruction: every
// entry and every conversion asks for it. With it, how many calls this
// thread runs (on all its greenlets), and the thread state they began with.
static thread_local vantrel_call *vantrel_last_call __attribute__((tls_model("initial-exec"))) = nullptr;
static thread_local size_t vantrel_thread_calls __attribute__((tls_model("initial-exec"))) = 0;
static thread_local PyThreadState *vantrel_thread_state __attribute__((tls_model("initial-exec"))) = nullptr;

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
static vantrel_call *vantrel_find_running_call() __attribute__((noinline));
static vantrel_call *vantrel_find_running_call() {
  PyThreadState *state = vantrel_thread_state;
  if (state != vantrel_lock_holder()) return nullptr;
  PyObject **top = vantrel_stack_top(state);
  vantrel_call *call = vantrel_lone_call;  // when set, the only running call
  if (call == nullptr) {
    auto found = vantrel_frames.find(top);
    call = found == vantrel_frames.end() ? nullptr : found->second;
  }
  // Past calls of threads ended at exit.
  while (call != nullptr && (call->stack_top != top || !call->runs_on(state))) call = call->shadowed;
  if (call != nullptr) vantrel_last_call = call;
  return call;
}

// The call whose code runs now on this thread, or null.
static inline vantrel_call *vantrel_running_call() {
  vantrel_call *call = vantrel_last_call;
  if (call != nullptr ? call->stack_top == vantrel_stack_top(call->thread_state) : vantrel_thread_calls == 0) {
    return call;
  }
  return vantrel_find_running_call();
}

// Whether this thread may touch Python objects: outside any call (module
// set-up, deallocation) it holds the lock; inside one, while the lock holder
// is still the calls' own thread state.
static inline bool vantrel_python_usable() {
  return vantrel_thread_calls == 0 || vantrel_thread_state == vantrel_lock_holder();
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

// Counts a call's pins with their objects and lets the frame table find it.
static void vantrel_share(vantrel_call *call) {
  call->shared = true;
  vantrel_call *&newest = vantrel_frames[call->stack_top];
  call->shadowed = newest;
  newest = call;
  for (PyObject *object : call->pins) ++vantrel_pinned_objects[object].pins;
}

// Takes an ended call out of the frame table (no Python code runs).
static void vantrel_forget(vantrel_call *call) {
  if (call == vantrel_lone_call) vantrel_lone_call = nullptr;
  if (!call->shared) return;
  auto found = vantrel_frames.find(call->stack_top);
  if (found->second == call) {
    if (call->shadowed != nullptr) found->second = call->shadowed;
    else vantrel_frames.erase(found);
    return;
  }
  vantrel_call *newer = found->second;  // after fork, or when a thread ended at exit
  while (newer->shadowed != call) newer = newer->shadowed;
  newer->shadowed = call->shadowed;
}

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
    vantrel_spare_calls = call->shadowed;
  } else {
    call = new (std::nothrow) vantrel_call;
    if (call == nullptr) {
      PyErr_NoMemory();
      return nullptr;
    }
  }
  call->outer = vantrel_running_call();
  call->shadowed = nullptr;
  ++vantrel_thread_calls;
  vantrel_thread_state = state;
  call->thread_state = state;
  call->thread_id = state->id;
  call->stack_top = top;
  call->args = arguments;
  call->refusal = vantrel_refusal();
  call->serial = vantrel_destroy_serial;
  call->shared = false;
  call->tree = nullptr;
  if (vantrel_lone_call != nullptr) {
    vantrel_share(vantrel_lone_call);
    vantrel_lone_call = nullptr;
  }
  if (vantrel_frames.empty()) vantrel_lone_call = call;
  else vantrel_share(call);
  vantrel_last_call = call;
  return call;
}

void vantrel_call::pin(PyObject *object) {
  if (!pins.empty() && pins.back() == object) {
    Py_DECREF(object);  // pinned just before (a root and its node, say)
    return;
  }
  if (shared) ++vantrel_pinned_objects[object].pins;
  pins.push_back(object);
}

// A shared call's pins leave their objects' counts; an object that no call
// pins any more and whose destroy was deferred goes to due.
static void vantrel_unpin(vantrel_call *call) {
  for (PyObject *object : call->pins) {
    auto found = vantrel_pinned_objects.find(object);
    if (--found->second.pins != 0) continue;
    if (found->second.destroy != 0) call->due.push_back(object);
    vantrel_pinned_objects.erase(found);
  }
}

// Releases what a forgotten frame holds and makes it free for reuse.
// Releasing may run destructors and Python code: the error set stays.
static void vantrel_reads_release(vantrel_reads *reads);
static void vantrel_call_release(vantrel_call *call) {
  if (call->shared) vantrel_unpin(call);
  if (call->reads != nullptr) vantrel_reads_release(call->reads);
  // Pins that others hold too go first: releasing them runs no code.
  size_t kept = 0;
  for (PyObject *object : call->pins) {
    if (Py_REFCNT(object) > 1) Py_DECREF(object);
    else call->pins[kept++] = object;
  }
  call->pins.resize(kept);
  if (kept != 0 || !call->due.empty()) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    for (PyObject *object : call->pins) Py_DECREF(object);
    call->pins.clear();
    for (PyObject *object : call->due) {
      SwigPyObject *sobj = reinterpret_cast<SwigPyObject *>(object);
      SwigPyClientData *data = sobj->ty ? static_cast<SwigPyClientData *>(sobj->ty->clientdata) : nullptr;
      if (sobj->own && sobj->ptr != nullptr && data != nullptr && data->destroy != nullptr) {
        PyObject *done = PyObject_CallOneArg(data->destroy, object);
        if (done == nullptr) PyErr_WriteUnraisable(data->destroy);
        Py_XDECREF(done);
      }
      Py_DECREF(object);
    }
    call->due.clear();
    PyErr_Restore(type, value, traceback);
  }
  call->shadowed = vantrel_spare_calls;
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
  --vantrel_thread_calls;
  vantrel_forget(call);
  vantrel_last_call = call->outer;  // null: the next access finds the one that runs, if any
  vantrel_call_release(call);
}

// After fork, in the child: the calls of the other threads, which do not
// exist there, end (their pins and deferred destroys are released).
static PyObject *vantrel_after_fork(PyObject *, PyObject *) {
  PyThreadState *state = vantrel_lock_holder();
  std::vector<vantrel_call *> gone;
  if (vantrel_lone_call != nullptr && !vantrel_lone_call->runs_on(state)) gone.push_back(vantrel_lone_call);
  for (const auto &entry : vantrel_frames) {
    for (vantrel_call *call = entry.second; call != nullptr; call = call->shadowed) {
      if (!call->runs_on(state)) gone.push_back(call);
    }
  }
  for (vantrel_call *call : gone) vantrel_forget(call);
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

// The count of an object that a call other than the running one (a destroy's
// or a decode's own, which pins its arguments) pins; null when none does.
static vantrel_pinned *vantrel_pinned_by_others(const PyObject *object) {
  if (vantrel_lone_call != nullptr) return nullptr;  // the running call is the only one
  auto found = vantrel_pinned_objects.find(object);
  if (found == vantrel_pinned_objects.end()) return nullptr;
  const vantrel_call *running = vantrel_running_call();
  const size_t own = running ? std::count(running->pins.begin(), running->pins.end(), object) : 0;
  return found->second.pins > own ? &found->second : nullptr;
}

// A destroy of an object that running calls other than this one use: the
// calls that began before it refuse to run, and the last call that pins it
// destroys it when it ends. False when no other call uses it.
static bool vantrel_defer_destroy(SwigPyObject *sobj) {
  vantrel_pinned *pinned = vantrel_pinned_by_others(reinterpret_cast<PyObject *>(sobj));
  if (pinned == nullptr) return false;
  if (pinned->destroy == 0) {
    Py_INCREF(reinterpret_cast<PyObject *>(sobj));
    pinned->destroy = ++vantrel_destroy_serial;
  }
  return true;
}

// A pinned object whose destroy was requested after the call began (so
// while it read its arguments): the call must not run its operation.
static SwigPyObject *vantrel_destroyed_under(const vantrel_call *call) {
  if (call == nullptr || call->serial == vantrel_destroy_serial) return nullptr;
  for (PyObject *object : call->pins) {
    auto found = vantrel_pinned_objects.find(object);
    if (found != vantrel_pinned_objects.end() && found->second.destroy > call->serial) {
      return reinterpret_cast<SwigPyObject *>(object);
    }
  }
  return nullptr;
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
    // Once per process, with the fork hook, which outlives any import of the module.
    static PyMethodDef after_fork = {"vantrel_after_fork", vantrel_after_fork, METH_NOARGS, nullptr};
    PyObject *globals = Py_BuildValue("{s:O,s:N}", "__builtins__", PyEval_GetBuiltins(), "hook",
                                      PyCFunction_New(&after_fork, nullptr));
    const char *make = "__import__('os').register_at_fork(after_in_child=hook) or (lambda: None)";
    vantrel_make_stack = globals ? PyRun_String(make, Py_eval_input, globals, globals) : nullptr;
    Py_XDECREF(globals);
    if (vantrel_make_stack == nullptr) return -1;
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
