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
//   that lives on the stack of that entry's trampoline. The frame holds a
//   strong reference ("pin") to every runtime object whose pointer the call
//   converted, to the owner of every view among them and to the root object
//   of every tree a node argument belongs to (also while its user has
//   disowned it: nodes.i), until the entry returns. So no
//   callback can free them. An explicit destroy of a pinned object is
//   deferred to the end of the last call (of any thread) that pins it, and every call
//   that pins it refuses to run its operation ("the object was destroyed
//   while the call was reading its arguments").
// - Call state (pins, the refusal an argument's conversion left, the tree the
//   call works on) lives in the frame. Two statics remain: the pointer to
//   the innermost frame, one per thread (the interpreter lock changes hands
//   while Python code runs inside a call, so another thread's calls start
//   and end in between); every frame restores its predecessor when it ends,
//   so nested calls never see each other's state. And a record per thread
//   that runs calls, holding its innermost frame, through which a destroy
//   and a tree change see the running frames of every thread.
// - Nothing touches Python without the interpreter lock. A frame can end
//   without it: at interpreter exit a daemon thread that waits for the lock
//   inside a call (Python code run by an argument's conversion) is ended
//   with pthread_exit, and the unwinding runs the frame's destructor. A frame
//   knows it holds the lock when the thread state that holds the lock is
//   still the one it began under. Otherwise it does no Python work: its
//   pins and deferred destroys are left to the end of the process. It marks
//   its thread's record ended, so that no later walk reads the thread's
//   stack, and waits for a walk under way to finish first. The runtime's
//   own reference holders (swig::SwigVar_PyObject) follow the same test.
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
#include <atomic>
#include <cstring>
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

struct vantrel_call {
  vantrel_call *outer;
  struct vantrel_thread_calls *thread;  // the record of this thread's running calls
  PyThreadState *thread_state;  // the one that held the interpreter lock when the call began
  PyObject *args;  // the entry's arguments (the tuple, or the single object)
  vantrel_refusal refusal;
  // A pinned object whose destroy was requested while this call read its
  // arguments: the call must not run its operation.
  SwigPyObject *interrupted_by = nullptr;
  // The root of the tree of the first node the call converted.
  PathTrie *tree = nullptr;
  // Pins: strong references, released when the call ends.
  size_t pin_count = 0;
  PyObject *pins[6];
  std::vector<PyObject *> *more_pins = nullptr;
  // Destroys deferred to the end of this call (strong references).
  std::vector<PyObject *> *deferred = nullptr;

  // Out of line: every entry's trampoline opens a frame, and copies of these
  // in each would crowd out the inlining that the conversions rely on.
  explicit vantrel_call(PyObject *arguments) __attribute__((noinline));
  ~vantrel_call() __attribute__((noinline));
  vantrel_call(const vantrel_call &) = delete;
  vantrel_call &operator=(const vantrel_call &) = delete;

  void pin(PyObject *object);  // takes the reference
  bool pins_object(const PyObject *object) const;
};

// This thread's innermost running call. Per thread: Python code that a call
// runs may hand the interpreter lock to another thread, whose calls must not
// nest inside this one's.
static thread_local vantrel_call *vantrel_current_call = nullptr;
// The running calls of one thread, reached from every thread: the record
// is taken by a thread's outermost call and given back when it ends, so
// there are as many records as threads that ever ran calls at once. Changed
// with the interpreter lock held, except `ended`.
struct vantrel_thread_calls {
  vantrel_call *innermost = nullptr;
  // The thread was ended inside a call (its frames unwound without the
  // interpreter lock): its stack is gone, and the record is never used again.
  std::atomic<bool> ended{false};
  vantrel_thread_calls *next = nullptr;       // every record
  vantrel_thread_calls *next_free = nullptr;  // records of threads without a running call
};
static vantrel_thread_calls *vantrel_threads = nullptr;
static vantrel_thread_calls *vantrel_free_threads = nullptr;
// Walks of other threads' frames under way (at most one: walks hold the
// interpreter lock and run no Python code); an ending thread waits for it.
static std::atomic<int> vantrel_walkers{0};

struct vantrel_walk {
  vantrel_walk() { vantrel_walkers.fetch_add(1, std::memory_order_seq_cst); }
  ~vantrel_walk() { vantrel_walkers.fetch_sub(1, std::memory_order_seq_cst); }
  vantrel_walk(const vantrel_walk &) = delete;
  vantrel_walk &operator=(const vantrel_walk &) = delete;
  // Whether the thread's frames may be read (checked after the walk began).
  static bool readable(const vantrel_thread_calls *thread) {
    return !thread->ended.load(std::memory_order_seq_cst);
  }
};

static vantrel_thread_calls *vantrel_take_thread_calls() {
  vantrel_thread_calls *thread = vantrel_free_threads;
  if (thread != nullptr) {
    vantrel_free_threads = thread->next_free;
    return thread;
  }
  thread = new vantrel_thread_calls;  // kept for the life of the process
  thread->next = vantrel_threads;
  vantrel_threads = thread;
  return thread;
}

// The thread state that holds the interpreter lock (null while nobody does);
// read, never followed.
static inline PyThreadState *vantrel_lock_holder() {
#if PY_VERSION_HEX >= 0x030d0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

// Whether this thread may touch Python objects: outside any call (module
// set-up, deallocation) it holds the lock; inside one, while the lock holder
// is still the call's own thread state.
static inline bool vantrel_python_usable() {
  const vantrel_call *call = vantrel_current_call;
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

vantrel_call::vantrel_call(PyObject *arguments)
    : outer(vantrel_current_call),
      thread(outer != nullptr ? outer->thread : vantrel_take_thread_calls()),
      thread_state(vantrel_lock_holder()),
      args(arguments) {
  vantrel_current_call = this;
  thread->innermost = this;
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

vantrel_call::~vantrel_call() {
  vantrel_current_call = outer;
  if (thread_state != vantrel_lock_holder()) {
    // Unwound without the interpreter lock (the thread is being ended): the
    // pins and the deferred destroys stay, as does what holds them.
    if (!thread->ended.exchange(true, std::memory_order_seq_cst)) {
      while (vantrel_walkers.load(std::memory_order_seq_cst) != 0) {
      }
    }
    return;
  }
  thread->innermost = outer;
  if (outer == nullptr) {
    thread->next_free = vantrel_free_threads;
    vantrel_free_threads = thread;
  }
  if (pin_count == 0 && deferred == nullptr) return;
  // Releasing may run destructors and Python code: keep the call's outcome.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  for (size_t i = 0; i < pin_count && i < 6; ++i) Py_DECREF(pins[i]);
  if (more_pins != nullptr) {
    for (PyObject *pinned : *more_pins) Py_DECREF(pinned);
    delete more_pins;
  }
  if (deferred != nullptr) {
    for (PyObject *object : *deferred) {
      // A call of another thread may still be reading its arguments with it.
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

// Pins an object (a new reference is taken) in the innermost call; false
// when no call runs (the caller then must not keep a borrowed pointer).
static bool vantrel_pin(PyObject *object) {
  if (vantrel_current_call == nullptr || Py_REFCNT(object) == 0) return false;
  Py_INCREF(object);
  vantrel_current_call->pin(object);
  return true;
}

// Every entry of the method table runs through a trampoline that opens its
// frame. The method table keeps its entries, names and calling forms; only
// the function each entry points to is the trampoline of that entry.
#define VANTREL_MAX_ENTRIES 640
// The table's own functions, filled once when the first import installs the
// trampolines (under the interpreter lock) and only read afterwards.
static PyCFunction vantrel_entry_function[VANTREL_MAX_ENTRIES];

template <size_t I>
static PyObject *vantrel_entry(PyObject *self, PyObject *args) {
  vantrel_call call(args);
  return vantrel_entry_function[I](self, args);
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

// A running call that pins the object: the oldest one of this thread when
// there is one (it ends last here), else another thread's; own: the
// innermost call of this thread counts too. Inside a vantrel_walk.
static vantrel_call *vantrel_pinning_call(const PyObject *object, bool own) {
  vantrel_call *innermost = vantrel_current_call;
  const vantrel_thread_calls *mine = innermost != nullptr ? innermost->thread : nullptr;
  vantrel_call *found = nullptr;
  for (vantrel_thread_calls *thread = vantrel_threads; thread != nullptr; thread = thread->next) {
    if (thread == mine || !vantrel_walk::readable(thread)) continue;
    for (vantrel_call *call = thread->innermost; call != nullptr; call = call->outer) {
      if (call->pins_object(object)) found = call;
    }
  }
  for (vantrel_call *call = own ? innermost : innermost ? innermost->outer : nullptr; call != nullptr;
       call = call->outer) {
    if (call->pins_object(object)) found = call;
  }
  return found;
}

// Every running call of every thread, this one's included, inside a vantrel_walk.
template <class Visit>
static bool vantrel_each_call(Visit visit) {
  for (vantrel_thread_calls *thread = vantrel_threads; thread != nullptr; thread = thread->next) {
    if (!vantrel_walk::readable(thread)) continue;
    for (vantrel_call *call = thread->innermost; call != nullptr; call = call->outer) {
      if (!visit(call)) return false;
    }
  }
  return true;
}

// Whether a call other than this thread's innermost one (a destroy's or a
// decode's own, which pins its arguments) pins the object.
static bool vantrel_pinned_elsewhere(const PyObject *object) {
  vantrel_walk walk;
  return vantrel_pinning_call(object, false) != nullptr;
}

// Hands a destroy (a strong reference) to the last call that pins the object,
// own: counting this thread's innermost call; false when none does.
static bool vantrel_hand_destroy(PyObject *object, bool own) {
  vantrel_walk walk;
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
  vantrel_walk walk;
  vantrel_call *user = vantrel_pinning_call(object, false);
  if (user == nullptr) return false;
  vantrel_each_call([&](vantrel_call *call) {
    if (call != vantrel_current_call && call->pins_object(object)) call->interrupted_by = sobj;
    return true;
  });
  const bool waiting = !vantrel_each_call([&](vantrel_call *call) {
    if (call->deferred == nullptr) return true;
    for (PyObject *deferred : *call->deferred) {
      if (deferred == object) return false;
    }
    return true;
  });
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
    const bool refused = vantrel_current_call && vantrel_current_call->refusal.object == input;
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
