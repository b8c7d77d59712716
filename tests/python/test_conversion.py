"""Argument and result conversion rules as a caller meets them."""
import json
import math
import re

import numpy as np
import pytest

from conftest import Source, run_python


def overload(entry):
    """Pattern of the overload message's head."""
    return "^" + re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                           "  Possible C/C++ prototypes are:\n")


class IndexOnly:
    """An int-like object that is not an int."""

    def __index__(self):
        return 3

    def __float__(self):
        return 3.0


class MyFloat(float):
    pass


def argument_message(entry, number, type_text):
    return f"in method '{entry}', argument {number} of type '{type_text}'"


@pytest.mark.parametrize("value, expected", [
    (True, 1), (False, 0), (-2147483648, -2147483648), (2147483647, 2147483647),
])
def test_int_parameter_accepts(vt, value, expected):
    hot = vt.HotWordsScorer({}, ["_", "a"])
    hot.SPACE_ID = value
    assert hot.SPACE_ID == expected and type(hot.SPACE_ID) is int


@pytest.mark.parametrize("value, error", [
    (2147483648, OverflowError), (-2147483649, OverflowError),
    (1.0, TypeError), ("1", TypeError), (IndexOnly(), TypeError), (None, TypeError),
])
def test_int_parameter_refuses(vt, value, error):
    root = vt.PathTrie()
    with pytest.raises(error) as info:
        root.character = value
    assert str(info.value) == argument_message("PathTrie_character_set", 2, "int")
    assert root.character == -1


@pytest.mark.parametrize("value, error", [
    (-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), (IndexOnly(), TypeError),
])
def test_size_t_parameter_in_single_form_entry(vt, value, error):
    with pytest.raises(error, match=r"^in method 'IntVector_reserve', argument 2 of type "
                       r"'std::vector< int >::size_type'$"):
        vt.IntVector().reserve(value)


def test_range_error_in_overloaded_entry_is_type_error(vt):
    # One form: OverflowError. Several forms: the overload message.
    with pytest.raises(TypeError, match=overload("new_IntVector")):
        vt.IntVector(-1)
    with pytest.raises(TypeError, match=overload("map_sent")):
        vt.map_sent([1], ["a", "b"], False, 2**31)


@pytest.mark.parametrize("value, stored", [
    (0.1, 0.10000000149011612), (3, 3.0), (math.inf, math.inf), (-math.inf, -math.inf),
    (MyFloat(0.5), 0.5), (3.4028234663852886e38, 3.4028234663852886e38),
])
def test_float_parameter(vt, value, stored):
    root = vt.PathTrie()
    root.score = value
    assert root.score == stored


def test_float_parameter_nan_and_range(vt):
    root = vt.PathTrie()
    root.score = math.nan
    assert math.isnan(root.score)
    root.score = 1.0
    with pytest.raises(OverflowError, match=r"^in method 'PathTrie_score_set', argument 2 of type 'float'$"):
        root.score = 3.5e38
    with pytest.raises(TypeError):
        root.score = 10**400
    assert root.score == 1.0


@pytest.mark.parametrize("value", [10**400, "1.0", None, 1j])
def test_double_parameter_refuses(vt, value):
    with pytest.raises(TypeError, match=r"^in method 'DoubleVector_push_back', argument 2 of type "
                       r"'std::vector< double >::value_type'$"):
        vt.DoubleVector().push_back(value)


@pytest.mark.parametrize("value", [1, 1.0, None, "True"])
def test_bool_parameter_takes_only_bool(vt, value):
    with pytest.raises(TypeError, match=overload("map_sent")):
        vt.map_sent([1], ["a", "b"], value)
    assert vt.map_sent([1, 1], ["a", "b"], True) == "b"


@pytest.mark.parametrize("value", [b"a", "\udcff", 3])
def test_string_parameter_refuses(vt, value):
    with pytest.raises(TypeError, match=r"^in method 'StringVector_append', argument 2 of type "
                       r"'std::vector< std::string >::value_type const &'$"):
        vt.StringVector().append(value)


def test_string_none_is_null_reference(vt):
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'StringVector_append', "
                       r"argument 2 of type 'std::vector< std::string >::value_type const &'$"):
        vt.StringVector().append(None)


@pytest.mark.parametrize("char_list", [["a", "b", "c"], ("a", "b", "c"), "abc", {"a": 0, "b": 1, "c": 2}])
def test_any_iterable_serves_as_alphabet(vt, char_list):
    assert vt.map_sent([1, 2], char_list) == "bc"


def test_bytes_give_their_values_as_ints(vt):
    assert vt.map_sent(b"\x01\x02", "abc") == "bc"


def test_none_for_const_reference_container(vt):
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'map_sent', argument 1 of type "
                       r"'std::vector< int,std::allocator< int > > const &'$"):
        vt.map_sent(None, "abc")


def test_proxy_of_another_container_type_is_refused(vt):
    with pytest.raises(TypeError):
        vt.DoubleVector(vt.IntVector([1, 2]))
    assert list(vt.DoubleVector([1, 2])) == [1.0, 2.0]


def test_none_as_object_is_null_reference(raw):
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'DoubleVector___len__', "
                       r"argument 1 of type 'std::vector< double > const \*'$"):
        raw.DoubleVector___len__(None)
    with pytest.raises(TypeError, match=r"^invalid null reference in method 'PathTrie_score_set'"):
        raw.PathTrie_score_set(None, 1.0)
    # A destroy entry given None does nothing.
    assert raw.delete_DoubleVector(None) is None


def test_results_are_new_tuples_and_strings(vt):
    v = vt.VectorOfStructVectorInt([[1, 2], [3]])
    assert v[0] == (1, 2) and type(v[0]) is tuple
    assert vt.map_batch([[0], [1]], "ab", 1) == ("a", "b")


def test_string_round_trip_keeps_nul_and_utf8(vt):
    v = vt.StringVector(["a", "\u00e9", "a\x00b"])
    assert list(v) == ["a", "\u00e9", "a\x00b"]
    assert vt.map_sent([1, 2], v) == "\u00e9a\x00b"


def plain(value):
    """A result or a container as nested tuples, for comparisons."""
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return tuple(plain(item) for item in value)


# Exact lists and tuples are read directly; everything else inside them (or in
# their place) converts by the generic rules, which these cases pin.
class MyInt(int):
    pass


class ListSub(list):
    pass


@pytest.mark.parametrize("rows, expected", [
    ([[True, 2]], ((1.0, 2.0),)),
    ([[MyFloat(0.5), MyInt(3)]], ((0.5, 3.0),)),
    ([(np.float64(0.25),), ListSub([2]), range(1, 2)], ((0.25,), (2.0,), (1.0,))),
    (lambda vt: ([-0.5], vt.DoubleVector([1.0]), (2,)), ((-0.5,), (1.0,), (2.0,))),
    ([[2**1024]], "overload"),
    ([[1.0, "1"]], "overload"),
    ([[1.0], [np.float32(1.0)]], "overload"),
    (lambda vt: ([1.0], vt.IntVector([1])), "overload"),
    ([[1.0], None], "argument"),
])
def test_frame_rows_convert_by_the_generic_rules(vt, rows, expected):
    rows = rows(vt) if callable(rows) else rows
    if expected == "overload":
        with pytest.raises(TypeError, match=overload("new_VectorOfStructVectorDouble")):
            vt.VectorOfStructVectorDouble(rows)
    elif expected == "argument":
        with pytest.raises(TypeError, match="^" + re.escape(argument_message(
                "new_VectorOfStructVectorDouble", 1,
                "std::vector< std::vector< double,std::allocator< double > > > const &")) + "$"):
            vt.VectorOfStructVectorDouble(rows)
    else:
        assert plain(vt.VectorOfStructVectorDouble(rows)) == expected


@pytest.mark.parametrize("rows, expected", [
    ([[True, 2], (MyInt(3),)], ("bc", "d")),
    ([b"\x01\x02", range(0, 2), ListSub([3])], ("bc", "ab", "d")),
    (lambda vt: ([1], vt.IntVector([2])), ("b", "c")),
    ([[2**31]], TypeError), ([[-2**31 - 1]], TypeError), ([[2**64]], TypeError),
    ([[1.0]], TypeError), ([[np.int64(1)]], TypeError), ([[1], [None]], TypeError),
    (lambda vt: ([1], vt.DoubleVector([2])), TypeError),
])
def test_label_rows_convert_by_the_generic_rules(vt, rows, expected):
    rows = rows(vt) if callable(rows) else rows
    if expected is TypeError:
        with pytest.raises(TypeError, match=overload("map_batch")):
            vt.map_batch(rows, "abcd", 1)
    else:
        assert vt.map_batch(rows, "abcd", 1) == expected


# Iterables are read once per call, whatever their kind (a generator, an
# iterator, a class whose __iter__ drains a queue, as a frame source does):
# each call gives what it gives for the same items in lists.
PROBS = [[-0.1, -2.5, -3.0], [-0.2, -1.9, -4.0], [-1.5, -0.4, -2.2]]
IDS = [[1, 0, 2], [0, 1, 3], [2, 3, 0]]


def _frames(s, rows):
    return s([s(row) for row in rows])


def _decode(vt, s):
    return vt.ctc_beam_search_decoder(_frames(s, PROBS), _frames(s, IDS), vt.PathTrie(), True, 4)


def _decode_batch(vt, s):
    roots = [vt.PathTrie(), vt.PathTrie()]
    return vt.ctc_beam_search_decoder_batch(
        s([_frames(s, PROBS), _frames(s, PROBS[::-1])]), s([_frames(s, IDS), _frames(s, IDS[::-1])]),
        vt.TrieVector(roots), s([True, True]), 4, 2)


def _slice_assignment(vt, s):
    v = vt.DoubleVector([1.0, 2.0])
    v[0:1] = s([5.0, 6.0])
    frames = vt.VectorOfStructVectorDouble([[1.0], [2.0]])
    frames[0:1] = s([s([5.0]), s([6.0])])  # the slice form reads it; the item form is not tried
    frames[2] = s([7.0])  # the slice form is not tried
    return plain(v), plain(frames)


def _trie_vector(vt, s):
    root = vt.PathTrie()
    return vt.TrieVector(s([root, root]))[1].character


class Pairs(dict):
    """A dict whose items() gives its pairs as `form` makes them, once."""

    def __init__(self, form, pairs):
        super().__init__(pairs)
        self.pairs = form(list(pairs.items()))

    def items(self):
        return self.pairs


ONE_SHOT_CALLS = {
    "map_sent label ids": lambda vt, s: vt.map_sent(s([1, 2]), "abc"),
    "map_sent alphabet": lambda vt, s: vt.map_sent([1, 2], s(["a", "b", "c"])),
    "map_batch items": lambda vt, s: vt.map_batch(s([s([1]), s([2, 0])]), "abc", 1),
    "decoder frames": _decode,
    "batch items and flags": _decode_batch,
    "DoubleVector": lambda vt, s: plain(vt.DoubleVector(s([1.0, 2.5]))),
    "IntVector3": lambda vt, s: plain(vt.IntVector3(s([s([s([1, 2])])]))),
    "StringVector": lambda vt, s: plain(vt.StringVector(s(["a", "b"]))),
    "BoolVector": lambda vt, s: plain(vt.BoolVector(s([True, False]))),
    "TrieVector": _trie_vector,
    "Pair label ids": lambda vt, s: plain(vt.Pair(0.5, s([1, 2])).second),
    "pair vector items": lambda vt, s: plain(vt.PairFloatVectorVector([(0.5, s([1, 2]))])),
    "slice assignment": _slice_assignment,
    "hot-word alphabet": lambda vt, s: plain(vt.HotWordsScorer({"ab": 1.0}, s(["_", "a", "b"])).char_list),
    "hot-word map items()": lambda vt, s: plain(sorted(vt.HotWordsMap(Pairs(s, {"ab": 1.0, "b": 2.0})).items())),
    "hot-word scorer items()": lambda vt, s: plain(sorted(vt.HotWordsScorer(Pairs(s, {"ab": 1.0}), "_ab").hotwords_dict.items())),
}


@pytest.mark.parametrize("form", ["generator", "iterator", "queue source"])
@pytest.mark.parametrize("call", ONE_SHOT_CALLS.values(), ids=ONE_SHOT_CALLS.keys())
def test_iterables_are_read_once(vt, call, form):
    sources = []

    def source(items):
        sources.append(Source(items))
        return sources[-1]

    expected = call(vt, list)
    assert expected not in ((), "", None)
    assert call(vt, {"generator": lambda items: (x for x in items), "iterator": iter,
                     "queue source": source}[form]) == expected
    assert [s.iters for s in sources] == [1] * len(sources)


def test_iterable_refusals(vt):
    # A bad item is found by the overload check, whatever holds it.
    for ids in ([1, "a"], (x for x in [1, "a"]), Source([1, "a"])):
        with pytest.raises(TypeError, match=overload("map_sent")):
            vt.map_sent(ids, "abc")
    # A container's own iterator is a proxy object, never read as an iterable.
    with pytest.raises(TypeError, match=overload("map_sent")):
        vt.map_sent(iter(vt.IntVector([1])), "abc")
    # An entry with one form reads a generator once, as before.
    v = vt.VectorOfStructVectorDouble()
    v.append(x for x in (1, 2))
    assert plain(v) == ((1.0, 2.0),)


# The direct reading of lists and tuples against the generic path (taken by
# list and tuple subclasses, of which the second run makes every sequence):
# random nested inputs with odd leaves, odd rows, proxies, iterables that fail
# part-way or shrink the list that holds them, through every entry that takes
# nested numbers.
DIFFERENTIAL_PROGRAM = r'''
import json, random, sys
import numpy as np
import vantrel as vt

class MyInt(int): pass
class MyFloat(float): pass
class ListSub(list): pass
class TupleSub(tuple): pass

# "generic": every list and tuple of the inputs is of a subclass.
GENERIC = sys.argv[3] == "generic"
L = ListSub if GENERIC else list
T = TupleSub if GENERIC else tuple

class FailsPartWay:
    def __init__(self, items): self.items = items
    def __iter__(self):
        yield from self.items[:1]
        raise RuntimeError("read error")

class Shrinking:
    """Reading it drops the last entry of the list that holds it."""
    def __init__(self, items): self.items, self.outer = items, None
    def __iter__(self):
        if self.outer is not None and len(self.outer) > 1:
            self.outer.pop()
        return iter(self.items)

ODD = [True, False, MyInt(2), MyFloat(-0.5), 2**31, -2**31 - 1, 2**63, 2**64, 10**400,
       np.float64(-0.25), np.int64(1), np.float32(0.5), "1", None, 1j, -0.0,
       float("nan"), float("inf"), 1.5]

def leaf(r, kind):
    if r.random() < 0.9:
        if kind == "double":
            return -r.random() * 4 if r.random() < 0.7 else r.randrange(-3, 1)
        if kind == "bool":
            return r.random() < 0.5
        return r.randrange(0, 5)
    return r.choice(ODD)

def wrap(r, items, depth, kind):
    x = r.random()
    if x < 0.55: return items
    if x < 0.7: return T(items)
    choice = r.randrange(12)
    if choice == 0: return ListSub(items)
    if choice == 1: return TupleSub(items)
    if choice == 2: return (i for i in items)
    if choice == 3: return iter(items)
    if choice == 4: return FailsPartWay(items)
    if choice == 5: return Shrinking(items)
    if choice == 6:
        name = {1: "DoubleVector", 2: "VectorOfStructVectorDouble"}.get(depth)
        if kind == "int":
            name = {1: "IntVector", 2: "VectorOfStructVectorInt"}.get(depth)
        if kind == "bool":
            name = {1: "BoolVector"}.get(depth)
        if r.random() < 0.3:
            name = "IntVector" if kind != "int" else "DoubleVector"
        try:
            return getattr(vt, name)(items)
        except Exception:
            return items
    if choice == 7:
        try:
            return np.array(items)
        except Exception:
            return items
    if choice == 8: return None
    if choice == 9: return "ab"
    if choice == 10: return b"\x01\x02"
    return {k: 0 for k in items} if all(isinstance(k, (int, float)) for k in items) else items

def build(r, depth, kind, width, length):
    if depth == 1:
        items = L([leaf(r, kind) for _ in range(width)])
    else:
        items = L([build(r, depth - 1, kind, width, length) for _ in range(length)])
        if r.random() < 0.1 and items:
            del items[r.randrange(len(items))]
        for item in items:
            if isinstance(item, Shrinking):
                item.outer = items
    return wrap(r, items, depth, kind) if r.random() < 0.5 else items

def plain(value):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return tuple(plain(item) for item in value)

def appended(container, item):
    container.append(item)
    return container

def outcome(call):
    try:
        return ["ok", repr(plain(call()))]
    except Exception as e:
        return [type(e).__name__, str(e)]

def calls(seed):
    r = random.Random(seed)
    width, length = r.randrange(1, 4), r.randrange(0, 4)
    inputs = lambda depth, kind: build(random.Random(seed * 7919 + depth), depth, kind, width, length)
    roots = [vt.PathTrie() for _ in range(length)]
    return {
        "DoubleVector": lambda: vt.DoubleVector(inputs(1, "double")),
        "IntVector": lambda: vt.IntVector(inputs(1, "int")),
        "BoolVector": lambda: vt.BoolVector(inputs(1, "bool")),
        "FloatVector": lambda: vt.FloatVector(inputs(1, "double")),
        "frames": lambda: vt.VectorOfStructVectorDouble(inputs(2, "double")),
        "frames.append": lambda: appended(vt.VectorOfStructVectorDouble(L([L([0.5])])), inputs(1, "double")),
        "labels": lambda: vt.VectorOfStructVectorInt(inputs(2, "int")),
        "DoubleVector3": lambda: vt.DoubleVector3(inputs(3, "double")),
        "IntVector3": lambda: vt.IntVector3(inputs(3, "int")),
        "map_sent": lambda: vt.map_sent(inputs(1, "int"), "abcde"),
        "map_batch": lambda: vt.map_batch(inputs(2, "int"), "abcde", 2),
        "decoder": lambda: vt.ctc_beam_search_decoder(
            inputs(2, "double"), inputs(2, "int"), vt.PathTrie(), True, 3),
        "batch": lambda: vt.ctc_beam_search_decoder_batch(
            inputs(3, "double"), inputs(3, "int"), vt.TrieVector(roots),
            inputs(1, "bool"), 3, 2),
    }

def shrinking_rows():
    rows = L([L([0.5]), Shrinking(L([1.0])), L([2.0]), T((3.0,)), L([4.0])])
    rows[1].outer = rows
    return rows

def failing_rows():
    return L([L([0.5]), FailsPartWay(L([1.0, 2.0])), L([MyInt(2)])])

FIXED = {
    "shrinking frames": lambda: vt.VectorOfStructVectorDouble(shrinking_rows()),
    "shrinking append": lambda: appended(vt.DoubleVector3(L([L([L([0.0])])])), shrinking_rows()),
    "failing frames": lambda: vt.VectorOfStructVectorDouble(failing_rows()),
    "failing decoder": lambda: vt.ctc_beam_search_decoder(
        failing_rows(), L([L([0]), L([1]), L([2])]), vt.PathTrie(), True, 2),
    "failing append": lambda: appended(vt.DoubleVector3(), failing_rows()),
}

results = [[0, name] + outcome(call) for name, call in FIXED.items()]
for seed in range(int(sys.argv[1]), int(sys.argv[2])):
    for name, call in calls(seed).items():
        results.append([seed, name] + outcome(call))
print(json.dumps(results))
'''


def test_direct_and_generic_conversion_agree(tmp_path):
    script = tmp_path / "differential.py"
    script.write_text(DIFFERENTIAL_PROGRAM)
    runs = {}
    for mode in ("direct", "generic"):
        done = run_python(f"import runpy, sys; sys.argv = ['x', '0', '400', {mode!r}]; "
                          f"runpy.run_path({str(script)!r})")
        assert done.returncode == 0, done.stderr
        runs[mode] = json.loads(done.stdout)
    assert runs["direct"] == runs["generic"]
    kinds = {row[2] for row in runs["direct"]}
    assert {"ok", "TypeError", "ValueError"} <= kinds
