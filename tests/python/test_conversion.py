"""Argument and result conversion rules as a caller meets them."""
import math
import re

import pytest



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
    root = vt.PathTrie()
    node = root.get_path_trie(7)
    node.character = value
    assert node.character == expected and type(node.character) is int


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


def test_one_shot_iterables(vt):
    # An entry with one form reads a generator once, in full.
    v = vt.VectorOfStructVectorDouble()
    v.append(x for x in (1, 2))
    assert v[0] == (1.0, 2.0)
    # An overloaded entry's type test uses a generator up; the conversion then
    # finds it empty (here the alphabet, which the mapper then refuses).
    with pytest.raises(ValueError, match="outside the alphabet of 0 labels"):
        vt.map_sent([1], (ch for ch in "abc"))
