"""String, bool and node vectors, two- and three-level vectors, pairs."""
import re

import pytest

from conftest import run_python


def overload(entry):
    return re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                     "  Possible C/C++ prototypes are:\n")


def exact(text):
    return "^" + re.escape(text) + "$"


# --- StringVector -----------------------------------------------------------

def test_string_vector_utf8(vt):
    v = vt.StringVector(["a", "\u00e9", "a\x00b"])
    assert v[1] == "\u00e9" and v[2] == "a\x00b"
    # Bytes as stored: what map_sent concatenates.
    assert vt.map_sent([1], v).encode("utf-8") == b"\xc3\xa9"
    assert list(vt.StringVector(2)) == ["", ""]
    v.resize(5)
    assert list(v)[3:] == ["", ""]


@pytest.mark.parametrize("value", ["f\udcff", b"f", 1])
def test_string_vector_refuses_non_utf8_values(vt, value):
    with pytest.raises(TypeError, match=exact("in method 'StringVector_append', argument 2 of type "
                                              "'std::vector< std::string >::value_type const &'")):
        vt.StringVector().append(value)


@pytest.mark.parametrize("call, text", [
    (lambda v: v.append(None), "StringVector_append', argument 2"),
    (lambda v: v.__setitem__(0, None), "StringVector___setitem__', argument 3"),
    (lambda v: v.insert(v.begin(), None), "StringVector_insert', argument 3"),
    (lambda v: v.resize(3, None), "StringVector_resize', argument 3"),
])
def test_string_vector_none_element(vt, call, text):
    v = vt.StringVector(["x"])
    with pytest.raises(TypeError, match=exact(f"invalid null reference in method '{text} of type "
                                              "'std::vector< std::string >::value_type const &'")):
        call(v)
    assert list(v) == ["x"]


def test_string_vector_none_item_of_sequence(vt):
    with pytest.raises(TypeError, match=overload("new_StringVector")):
        vt.StringVector(["a", None])


# --- BoolVector -------------------------------------------------------------

def test_bool_vector_capacity_is_bit_packed(vt):
    v = vt.BoolVector()
    v.append(True)
    assert v.capacity() == 64
    v.reserve(65)
    assert v.capacity() == 128
    assert list(vt.BoolVector(3)) == [False, False, False]


@pytest.mark.parametrize("call, message", [
    (lambda vt: vt.BoolVector().append(1),
     exact("in method 'BoolVector_append', argument 2 of type 'std::vector< bool >::value_type'")),
    (lambda vt: vt.BoolVector([True, 1]), overload("new_BoolVector")),
    (lambda vt: vt.BoolVector(3, 1), overload("new_BoolVector")),
    (lambda vt: vt.BoolVector([True]).__setitem__(0, 0), overload("BoolVector___setitem__")),
])
def test_bool_vector_takes_only_bool(vt, call, message):
    with pytest.raises(TypeError, match=message):
        call(vt)


# --- TrieVector -------------------------------------------------------------

def test_trie_vector_holds_borrowed_nodes(vt):
    root = vt.PathTrie()
    child = root.get_path_trie(2)
    v = vt.TrieVector([root, None])
    assert v[1] is None and list(vt.TrieVector(2)) == [None, None]
    a, b = v[0], v[0]
    assert a is not b and int(a.this) == int(b.this) == int(root.this)
    assert not a.thisown and root.thisown
    v.append(child)
    popped = v.pop()
    assert not popped.thisown and popped.character == 2
    del v, a, b, popped
    # The nodes are still there: the tree and the root's owner hold them.
    assert root.get_path_trie(2).character == 2 and root.is_empty()


def test_trie_vector_refuses_other_values(vt):
    with pytest.raises(TypeError, match=exact("in method 'TrieVector_append', argument 2 of type "
                                              "'std::vector< PathTrie * >::value_type'")):
        vt.TrieVector().append(1)


# --- Two-level vectors ------------------------------------------------------

def test_two_level_round_trip(vt):
    v = vt.VectorOfStructVectorDouble([[0.5, 1], [], [2]])
    assert list(v) == [(0.5, 1.0), (), (2.0,)]
    assert list(vt.VectorOfStructVectorDouble(2)) == [(), ()]
    row = vt.DoubleVector([1.0])
    v.append(row)
    row.push_back(5.0)
    assert v[-1] == (1.0,)
    v[0] = [7]
    assert v[0] == (7.0,)
    with pytest.raises(TypeError):
        v[0][0] = 1.0


@pytest.mark.parametrize("row, ok", [
    ([2147483648], False), ([1.5], False), ([True, -2147483648], True), ("", True), (b"\x01", True),
])
def test_two_level_int_rows(vt, row, ok):
    v = vt.VectorOfStructVectorInt()
    if ok:
        v.append(row)
        assert v[0] == tuple(int(x) for x in row)
    else:
        with pytest.raises(TypeError, match=exact(
                "in method 'VectorOfStructVectorInt_append', argument 2 of type "
                "'std::vector< std::vector< int > >::value_type const &'")):
            v.append(row)


@pytest.mark.parametrize("value, message", [
    ([None], exact("in method 'new_VectorOfStructVectorInt', argument 1 of type "
                   "'std::vector< std::vector< int,std::allocator< int > > > const &'")),
    (["a"], overload("new_VectorOfStructVectorInt")),
])
def test_two_level_constructor_refusals(vt, value, message):
    with pytest.raises(TypeError, match=message):
        vt.VectorOfStructVectorInt(value)


def test_two_level_refuses_other_containers(vt):
    with pytest.raises(TypeError):
        vt.VectorOfStructVectorDouble().append(vt.IntVector([1]))
    with pytest.raises(TypeError, match=exact(
            "invalid null reference in method 'VectorOfStructVectorDouble_append', argument 2 of type "
            "'std::vector< std::vector< double > >::value_type const &'")):
        vt.VectorOfStructVectorDouble().append(None)


# --- Three-level vectors ----------------------------------------------------

def test_three_level_round_trip(vt):
    v = vt.DoubleVector3([[[0.5, 1]], []])
    assert (v[0], v[1]) == (((0.5, 1.0),), ())
    assert list(vt.IntVector3([[[True, -2147483648]]])) == [((1, -2147483648),)]
    assert list(vt.DoubleVector3(2, [[1.0]])) == [((1.0,),), ((1.0,),)]
    v.append(vt.VectorOfStructVectorDouble([[2.0]]))
    v.append([vt.DoubleVector([1.0])])
    v.append(["", b"\x01"])
    assert list(v)[2:] == [((2.0,),), ((1.0,),), ((), (1.0,))]
    front = v.front()
    v[0] = [[9.0]]
    assert front == ((0.5, 1.0),) and v[0] == ((9.0,),)


@pytest.mark.parametrize("call, message", [
    (lambda vt: vt.IntVector3([[[1.0]]]), overload("new_IntVector3")),
    (lambda vt: vt.IntVector3([[[2147483648]]]), overload("new_IntVector3")),
    (lambda vt: vt.IntVector3().append([[2147483648]]), exact(
        "in method 'IntVector3_append', argument 2 of type "
        "'std::vector< std::vector< std::vector< int > > >::value_type const &'")),
    (lambda vt: vt.DoubleVector3().append(None), exact(
        "invalid null reference in method 'DoubleVector3_append', argument 2 of type "
        "'std::vector< std::vector< std::vector< double > > >::value_type const &'")),
    (lambda vt: vt.DoubleVector3().append([[None]]), exact(
        "in method 'DoubleVector3_append', argument 2 of type "
        "'std::vector< std::vector< std::vector< double > > >::value_type const &'")),
    (lambda vt: vt.DoubleVector3().append(vt.DoubleVector3()), "DoubleVector3_append"),
    (lambda vt: vt.DoubleVector3([[None]]), exact(
        "in method 'new_DoubleVector3', argument 1 of type 'std::vector< std::vector< std::vector< "
        "double,std::allocator< double > >,std::allocator< std::vector< double,std::allocator< double > > "
        "> > > const &'")),
    (lambda vt: vt.DoubleVector3([[[None]]]), overload("new_DoubleVector3")),
    (lambda vt: vt.DoubleVector3([[[1.0]], []]).__setitem__(slice(0, 1), [[1.0]]),
     overload("DoubleVector3___setitem__")),
])
def test_three_level_refusals(vt, call, message):
    with pytest.raises(TypeError, match=message):
        call(vt)


# --- Pair and pair vectors --------------------------------------------------

@pytest.mark.parametrize("args", [(1.5, [1, 2]), ((1.5, [1, 2]),), ([1.5, (1, 2)],)])
def test_pair_constructor_forms(vt, args):
    p = vt.Pair(*args)
    assert (p.first, list(p.second)) == (1.5, [1, 2])
    copy = vt.Pair(p)
    assert (copy.first, list(copy.second)) == (1.5, [1, 2])


@pytest.mark.parametrize("args", [((1.5, [1, 2], 3),), (1.5,), (1e39, [])])
def test_pair_constructor_refusals(vt, args):
    with pytest.raises(TypeError, match=overload("new_Pair")):
        vt.Pair(*args)


def test_pair_members(vt):
    p = vt.Pair()
    assert (p.first, list(p.second)) == (0.0, [])
    p.first = 0.1
    assert p.first == 0.10000000149011612
    with pytest.raises(OverflowError, match=exact("in method 'Pair_first_set', argument 2 of type 'float'")):
        p.first = 1e39
    with pytest.raises(TypeError, match=exact("in method 'Pair_second_set', argument 2 of type "
                                              "'std::vector< int,std::allocator< int > > *'")):
        p.second = [1, 2]
    source = vt.IntVector([1, 2])
    p.second = source
    source.push_back(9)
    view = p.second
    view.push_back(3)
    assert list(p.second) == [1, 2, 3]
    with pytest.raises(TypeError, match="invalid null reference in method 'Pair_second_set'"):
        p.second = None


def test_pair_float_vector_vector(vt):
    v = vt.PairFloatVectorVector()
    for item in [(0.5, [1]), [0.5, [1]], vt.Pair(0.5, [1])]:
        v.append(item)
    assert list(v) == [(0.5, (1,))] * 3
    with pytest.raises(TypeError):
        v.append((0.5, [1], 2))
    with pytest.raises(OverflowError):
        v.append((1e39, [1]))
    with pytest.raises(TypeError, match=exact(
            "invalid null reference in method 'PairFloatVectorVector_resize', argument 3 of type "
            "'std::vector< std::pair< float,std::vector< int > > >::value_type const &'")):
        v.resize(3, None)


def test_pair_double_vector_vector_uses_element_handles(vt):
    v = vt.PairDoubleVectorVector([(0.5, [1]), [2.0, (3, 4)]])
    assert list(v) == [(0.5, (1,)), (2.0, (3, 4))]
    with pytest.raises(TypeError, match=exact(
            "in method 'PairDoubleVectorVector_append', argument 2 of type "
            "'std::vector< std::pair< double,std::vector< int > > >::value_type const &'")):
        v.append((0.5, [1]))
    handle = v[0]
    assert type(handle).__name__ == "SwigPyObject"
    w = vt.PairDoubleVectorVector()
    w.append(handle)
    assert list(w) == [(0.5, (1,))]
    for entry, call in (("resize", lambda: v.resize(3, None)),
                        ("insert", lambda: v.insert(v.begin(), (0.5, [1])))):
        with pytest.raises(TypeError, match=overload("PairDoubleVectorVector_" + entry)):
            call()


def test_pair_double_vector_vector2(vt):
    v = vt.PairDoubleVectorVector2()
    v.append([(1.0, [2])])
    v.append(vt.PairDoubleVectorVector([(3.0, [])]))
    assert (v[0], v.front(), v.pop()) == (((1.0, (2,)),), ((1.0, (2,)),), ((3.0, ()),))
    assert vt.PairDoubleVectorVector2(2).front() == ()


def test_leak_notices_of_unregistered_types():
    result = run_python("""
        import vantrel
        v = vantrel.PairDoubleVectorVector([(0.5, [1])])
        h = v.pop()
        del h
        a = vantrel.VectorOfStructVectorDouble().get_allocator()
        del a
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "swig/python detected a memory leak of type "
        "'std::pair< double,std::vector< int,std::allocator< int > > > *', no destructor found.",
        "swig/python detected a memory leak of type "
        "'std::allocator< std::vector< double,std::allocator< double > > > *', no destructor found.",
    ]
