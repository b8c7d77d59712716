// Conversion of Python sequences into the module's vector types.
//
// Every vector argument goes through swig::traits_asptr, called twice by an
// overloaded entry: once with no output to test the argument (the overload
// check), then once to convert it. The runtime's generic version reads any
// iterable through the iteration protocol and, for every nested row, first
// looks for a native object behind it (an attribute lookup that fails with
// an exception for a plain list) and then copies the finished row into the
// outer vector. For nested lists of numbers that is most of the cost of a
// call. The version below changes two things and nothing else:
//
// - A list or a tuple of exactly those types is walked directly, by index,
//   and a nested list or tuple is read straight into its slot of the outer
//   vector. Every item that is not itself such a container goes through the
//   runtime's own element conversion (swig::check / swig::as), so numbers,
//   bools, subclasses, numpy scalars, proxies and anything else convert, and
//   fail, exactly as before. Anything other than an exact list or tuple at a
//   sequence level (a subclass, a container proxy, None, a generator, a
//   string, a numpy array) takes the runtime's generic path. Setting the
//   environment variable VANTREL_GENERIC_CONVERSION to a non-empty value
//   before the import turns the direct walk off, which the tests use to
//   compare the two paths.
// - A one-shot iterable (an iterator: iter(x) is x, such as a generator)
//   passes the overload check without being read, so the conversion reads
//   its items exactly once. The generic check would use it up, leaving the
//   conversion an empty sequence that decoded, mapped or stored nothing.
//   An item of such an iterable that does not convert is then reported with
//   the argument message instead of the overload message (both TypeError).
//
// All of this runs under the interpreter lock, like every conversion.

%{
#include <cstdlib>

namespace vantrel_conversion {

static bool direct_walk_enabled() {
  static const bool enabled = [] {
    const char *generic = std::getenv("VANTREL_GENERIC_CONVERSION");
    return generic == nullptr || *generic == '\0';
  }();
  return enabled;
}

// Exact list or tuple: read by index. A pending error makes the generic path
// take over, because the generic path clears it first.
static bool walkable(PyObject *obj) {
  return (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) && direct_walk_enabled() &&
         !PyErr_Occurred();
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
  static bool check(PyObject *item) { return swig::check<T>(item); }
  template <class Seq>
  static void append(PyObject *item, Seq &out) {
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

  static bool check_items(PyObject *obj) {
    for (Py_ssize_t i = 0;; ++i) {
      swig::SwigVar_PyObject item = item_at(obj, i);
      if (!item) return true;
      if (!element<value_type>::check(item)) return false;
    }
  }

  static void read_items(PyObject *obj, Seq &out) {
    out.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(obj)));
    for (Py_ssize_t i = 0;; ++i) {
      swig::SwigVar_PyObject item = item_at(obj, i);
      if (!item) return;
      element<value_type>::append(item, out);
    }
  }

  // A sequence with an item that was refused (a destroyed object, a node
  // that no longer exists) reports that item's refusal.
  static int asptr(PyObject *obj, Seq **seq) { return vantrel_refused_or(read(obj, seq)); }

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
    if (!seq && one_shot(obj)) return SWIG_OK;
    return swig::traits_asptr_stdseq<Seq>::asptr(obj, seq);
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

// A Pair object converts as its native object. The runtime reads any object
// that looks like a sequence by its two items, which for a destroyed Pair
// fail, and then goes on with the missing item. Tuples and other sequences
// are read as before, a failed item read ending the conversion.
namespace swig {
template <>
struct traits_asptr<std::pair<float, std::vector<int> > > {
  typedef std::pair<float, std::vector<int> > value_type;
  static int asptr(PyObject *obj, value_type **val) {
    if (obj == Py_None || SWIG_Python_GetSwigThis(obj) != nullptr) {
      value_type *p = nullptr;
      const int res = SWIG_ConvertPtr(obj, reinterpret_cast<void **>(&p), swig::type_info<value_type>(), 0);
      if (SWIG_IsOK(res) && val) *val = p;
      return res;
    }
    if (!PySequence_Check(obj) || PySequence_Size(obj) != 2) {
      if (PyErr_Occurred()) PyErr_Clear();
      return SWIG_ERROR;
    }
    swig::SwigVar_PyObject first = PySequence_GetItem(obj, 0);
    swig::SwigVar_PyObject second = first ? PySequence_GetItem(obj, 1) : nullptr;
    if (!first || !second) return SWIG_ERROR;
    std::unique_ptr<value_type> pair(val ? new value_type() : nullptr);
    const int res1 = swig::asval<float>(first, pair ? &pair->first : nullptr);
    if (!SWIG_IsOK(res1)) return res1;
    const int res2 = swig::asval<std::vector<int> >(second, pair ? &pair->second : nullptr);
    if (!SWIG_IsOK(res2)) return res2;
    if (!val) return res1 > res2 ? res1 : res2;
    *val = pair.release();
    return SWIG_AddNewMask(res1 > res2 ? res1 : res2);
  }
};
}  // namespace swig
%}
