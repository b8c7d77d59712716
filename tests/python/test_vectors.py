"""The vector container family, told on DoubleVector, IntVector and FloatVector."""
import gc
import re
import weakref

import pytest

from conftest import run_python


def overload(entry):
    return "^" + re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                           "  Possible C/C++ prototypes are:\n")


@pytest.fixture
def v(vt):
    return vt.DoubleVector([1.0, 2.0, 3.0])


@pytest.mark.parametrize("index, value", [(0, 1.0), (2, 3.0), (-1, 3.0), (-3, 1.0)])
def test_index_read(v, index, value):
    assert v[index] == value


@pytest.mark.parametrize("index", [3, -4, 2**40])
def test_index_out_of_range(v, index):
    with pytest.raises(IndexError, match="^index out of range$"):
        v[index]
    with pytest.raises(IndexError, match="^index out of range$"):
        v[index] = 0.0
    with pytest.raises(IndexError, match="^index out of range$"):
        del v[index]
    assert list(v) == [1.0, 2.0, 3.0]


def test_float_index_is_overload_error(v):
    with pytest.raises(TypeError, match=overload("DoubleVector___getitem__")):
        v[1.0]


@pytest.mark.parametrize("key, expected", [
    (slice(1, 100), [2.0, 3.0]), (slice(3, None), []), (slice(7, 9), []), (slice(2, 1), []),
    (slice(None, None, -1), [3.0, 2.0, 1.0]), (slice(None, None, 2), [1.0, 3.0]),
    (slice(-100, 2), [1.0, 2.0]), (slice(100, None, -1), [3.0, 2.0, 1.0]),
])
def test_slice_read(vt, v, key, expected):
    part = v[key]
    assert type(part) is vt.DoubleVector and part.thisown
    assert list(part) == expected


@pytest.mark.parametrize("key, seq, expected", [
    (slice(None, None, 2), [7.0, 9.0], [7.0, 2.0, 9.0]),
    (slice(None, None, -1), (4, 5, 6), [6.0, 5.0, 4.0]),
    (slice(1, 1), [5.0, 6.0], [1.0, 5.0, 6.0, 2.0, 3.0]),
    (slice(10, 10), [4.0], [1.0, 2.0, 3.0, 4.0]),
    (slice(0, 2), [], [3.0]),
])
def test_slice_assignment(v, key, seq, expected):
    v[key] = seq
    assert list(v) == expected


@pytest.mark.parametrize("key, seq, sizes", [
    (slice(None, None, 2), [9.0], (1, 2)),
    (slice(None, None, -1), [1.0, 2.0], (2, 3)),
])
def test_extended_slice_size_mismatch(v, key, seq, sizes):
    message = "attempt to assign sequence of size %d to extended slice of size %d" % sizes
    with pytest.raises(ValueError, match=f"^{message}$"):
        v[key] = seq
    assert list(v) == [1.0, 2.0, 3.0]


def test_zero_step(v):
    for action in (lambda: v[::0], lambda: v.__setitem__(slice(None, None, 0), []),
                   lambda: v.__delitem__(slice(None, None, 0))):
        with pytest.raises(ValueError, match="^slice step cannot be zero$"):
            action()
    assert list(v) == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("action, expected", [
    (lambda v: v.__delitem__(slice(None, None, 2)), [2.0]),
    (lambda v: v.__delitem__(-1), [1.0, 2.0]),
    (lambda v: v.__setitem__(slice(0, 1)), [2.0, 3.0]),
    (lambda v: v.__delslice__(1, 100), [1.0]),
    (lambda v: v.__setslice__(0, 1), [2.0, 3.0]),
    (lambda v: v.__setslice__(0, 1, [8, 9]), [8.0, 9.0, 2.0, 3.0]),
])
def test_deletion_forms(v, action, expected):
    action(v)
    assert list(v) == expected


def test_getslice_clamps_negative_bounds(v):
    assert list(v.__getslice__(-1, 2)) == [1.0, 2.0]


def test_pop(vt, v):
    assert v.pop() == 3.0 and list(v) == [1.0, 2.0]
    with pytest.raises(IndexError, match="^pop from empty container$"):
        vt.DoubleVector().pop()


@pytest.mark.parametrize("args, expected", [
    ((), []), ((3,), [0.0, 0.0, 0.0]), ((2, 1.5), [1.5, 1.5]), (([1, 2.5],), [1.0, 2.5]),
    ((range(1, 3),), [1.0, 2.0]),
])
def test_constructor_forms(vt, args, expected):
    assert list(vt.DoubleVector(*args)) == expected


@pytest.mark.parametrize("args", [(-1,), (2.5,), (["a"],), (1, 2, 3)])
def test_constructor_refusals(vt, args):
    with pytest.raises(TypeError, match=overload("new_DoubleVector").replace("^", "")):
        vt.DoubleVector(*args)


def test_constructor_none_is_null_reference(vt):
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'new_DoubleVector', argument 1 of "
                       r"type 'std::vector< double > const &'$"):
        vt.DoubleVector(None)


def test_size_capacity_and_clear(vt):
    v = vt.DoubleVector([1.0])
    v.resize(5)
    assert list(v) == [1.0, 0.0, 0.0, 0.0, 0.0]
    v.resize(2, 7.0)
    assert list(v) == [1.0, 0.0]
    v.reserve(100)
    assert v.capacity() >= 100 and list(v) == [1.0, 0.0]
    capacity = v.capacity()
    v.clear()
    assert len(v) == 0 and v.empty() and not v and v.capacity() == capacity
    v.assign(3, 2.5)
    assert (v.size(), v.front(), v.back()) == (3, 2.5, 2.5)


def test_swap(vt, v):
    other = vt.DoubleVector([9.0])
    v.swap(other)
    assert list(v) == [9.0] and list(other) == [1.0, 2.0, 3.0]
    with pytest.raises(TypeError, match=r"^in method 'DoubleVector_swap', argument 2 of type "
                       r"'std::vector< double > &'$"):
        v.swap([1.0])
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'DoubleVector_swap'"):
        v.swap(None)


def test_positions(vt, v):
    it = v.erase(v.begin())
    assert it.value() == 2.0 and list(v) == [2.0, 3.0]
    with pytest.raises(TypeError, match=overload("DoubleVector_erase")):
        v.erase(v.rbegin())
    it = v.insert(v.end(), 4.0)
    assert it.value() == 4.0 and list(v) == [2.0, 3.0, 4.0]
    assert v.insert(v.begin(), 2, 0.5) is None
    assert list(v) == [0.5, 0.5, 2.0, 3.0, 4.0]
    v.erase(v.begin(), v.begin() + 2)
    assert list(v) == [2.0, 3.0, 4.0]


def test_closed_iterator_keeps_container_alive(vt):
    v = vt.DoubleVector([1.0, 2.0])
    alive = weakref.ref(v)
    it = iter(v)
    del v
    gc.collect()
    assert alive() is not None
    assert list(it) == [1.0, 2.0]
    with pytest.raises(StopIteration):
        next(it)
    del it
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("cls, value, error", [
    ("IntVector", 2**31, OverflowError), ("IntVector", 1.0, TypeError),
    ("FloatVector", 1e39, OverflowError), ("DoubleVector", 2**1024, TypeError),
])
def test_element_refusals(vt, cls, value, error):
    elem = {"IntVector": "int", "FloatVector": "float", "DoubleVector": "double"}[cls]
    with pytest.raises(error, match=rf"^in method '{cls}_push_back', argument 2 of type "
                       rf"'std::vector< {elem} >::value_type'$"):
        getattr(vt, cls)().push_back(value)


def test_element_conversions(vt):
    ints = vt.IntVector()
    ints.push_back(-2**31)
    ints.push_back(True)
    assert list(ints) == [-2**31, 1]
    with pytest.raises(TypeError, match=overload("IntVector___setitem__")):
        ints[0] = 2**31
    floats = vt.FloatVector()
    for value in (0.1, float("inf"), float("-inf")):
        floats.push_back(value)
    assert list(floats) == [0.10000000149011612, float("inf"), float("-inf")]


def test_allocator_leak_notice():
    result = run_python("""
        import vantrel
        a = vantrel.DoubleVector().get_allocator()
        del a
        b = vantrel.IntVector().get_allocator()
        del b
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "swig/python detected a memory leak of type 'std::allocator< double > *', no destructor found.\n"
        "swig/python detected a memory leak of type 'std::allocator< int > *', no destructor found.\n")


def test_growth_failure_is_a_python_error(vt):
    with pytest.raises((MemoryError, RuntimeError)):
        vt.DoubleVector().reserve(2**62)


@pytest.mark.parametrize("cls", ["DoubleVector", "StringVector", "BoolVector", "TrieVector",
                                 "PairDoubleVectorVector", "DoubleVector3"])
@pytest.mark.parametrize("method, text", [("front", "front of empty container"),
                                          ("back", "back of empty container"),
                                          ("pop_back", "pop_back from empty container")])
def test_empty_vector_ends_are_index_errors(vt, cls, method, text):
    with pytest.raises(IndexError, match=f"^{text}$"):
        getattr(getattr(vt, cls)(), method)()


# Every vector class, one element maker each (TrieVector: nodes of one tree).
ELEMENTS = {
    "DoubleVector": float, "IntVector": int, "StringVector": str, "FloatVector": float,
    "BoolVector": lambda i: i % 3 == 0, "VectorOfStructVectorDouble": lambda i: [float(i)],
    "VectorOfStructVectorInt": lambda i: [i, -i], "PairFloatVectorVector": lambda i: (float(i), [i]),
    "PairDoubleVectorVector": lambda i: (float(i), [i]), "PairDoubleVectorVector2": lambda i: [(float(i), [i])],
    "DoubleVector3": lambda i: [[float(i)]], "IntVector3": lambda i: [[i], []], "TrieVector": None,
}
HUGE = 10**20
SLICES = [
    slice(None), slice(1, 4), slice(4, 1), slice(-2, None), slice(None, None, 2), slice(None, None, -1),
    slice(5, 1, -2), slice(-1, -7, -3), slice(-HUGE, None), slice(HUGE, None), slice(None, HUGE),
    slice(-HUGE, HUGE), slice(HUGE, -HUGE, -1), slice(-HUGE, 2), slice(2, -HUGE, -1), slice(None, None, HUGE),
    slice(None, None, -HUGE), slice(-HUGE, HUGE, 2**62), slice(1, None, 3),
]


@pytest.mark.parametrize("cls", list(ELEMENTS))
def test_slices_act_as_on_a_list(vt, cls):
    """Slice reads, assignments and deletions of every vector class against a list of the same
    elements: the same elements, in the same order, for any bounds and step; an extended
    assignment of the wrong length changes nothing. Given the vector itself, a generator over
    it or the elements read out of it, an assignment reads them whole first, as a list does."""
    if cls == "TrieVector":
        root = vt.PathTrie()
        pool = [root] + [root.get_path_trie(label) for label in range(9)]
        make = pool.__getitem__
    else:
        make = ELEMENTS[cls]
    ctor = getattr(vt, cls)

    def plain(v):
        return [int(x.this) for x in v] if cls == "TrieVector" else list(v)

    def fresh():
        items = [make(i) for i in range(7)]
        return ctor(items), plain(ctor(items))

    for key in SLICES:
        v, model = fresh()
        assert plain(v[key]) == model[key], key
        del v[key]
        del model[key]
        assert plain(v) == model, key
        v, model = fresh()
        count = len(range(*key.indices(len(model))))
        given = [make(8), make(9)] if key.step in (None, 1) else [make(i % 10) for i in range(8, 8 + count)]
        v[key] = given
        model[key] = plain(ctor(given))
        assert plain(v) == model, key
        if key.step not in (None, 1):
            with pytest.raises(ValueError, match="^attempt to assign sequence of size"):
                v[key] = given + [make(0)]
            assert plain(v) == model, key
        for source in (lambda x: x, lambda x: (e for e in x), list):
            v, model = fresh()
            assert assigned(v, key, source(v)) == assigned(model, key, source(model)), key
            assert plain(v) == model, key


def assigned(target, key, given):
    """target[key] = given: None, or the text of the ValueError it raised."""
    try:
        target[key] = given
    except ValueError as e:
        return str(e)
