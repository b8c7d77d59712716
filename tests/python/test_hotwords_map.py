"""HotWordsMap: the hot-word table as a Python object or a scorer's view."""
import math
import re

import pytest

KEY_TYPE = "std::unordered_map< std::string,float >::key_type const &"


def overload(entry):
    return re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                     "  Possible C/C++ prototypes are:\n")


@pytest.fixture
def m(vt):
    return vt.HotWordsMap({"cat": 1.0, "dog": 2, "a b": 0.1})


def test_construction_and_values(vt, m):
    assert len(vt.HotWordsMap({})) == 0 and not vt.HotWordsMap()
    assert m["dog"] == 2.0 and m["a b"] == 0.10000000149011612
    assert len(vt.HotWordsMap(m)) == 3
    with pytest.raises(TypeError, match=overload("new_HotWordsMap")):
        vt.HotWordsMap({1: 2.0})
    with pytest.raises(TypeError, match=overload("new_HotWordsMap")):
        vt.HotWordsMap([("cat", 1.0)])


def test_absent_key_is_index_error(m):
    with pytest.raises(IndexError, match="^key not found$"):
        m["bird"]
    with pytest.raises(IndexError, match="^key not found$"):
        del m["bird"]
    assert m.erase("bird") == 0 and len(m) == 3
    assert m.__setitem__("bird") is None


def test_setting_and_listing(m):
    m["cat"] = 5
    m["cat"] = 6
    assert len(m) == 3 and m["cat"] == 6.0
    keys, values, items = m.keys(), m.values(), m.items()
    assert list(zip(keys, values)) == items == list(m.iterator())
    assert m.asdict() == dict(items)
    assert "cat" in m and m.has_key("dog") and m.count("bird") == 0


@pytest.mark.parametrize("value, ok", [(1e39, False), ("1", False), (math.inf, True), (-1, True)])
def test_value_rule(m, value, ok):
    if ok:
        m["x"] = value
        assert m["x"] == value
    else:
        with pytest.raises(TypeError, match=overload("HotWordsMap___setitem__")):
            m["x"] = value


def test_key_rule(m):
    with pytest.raises(TypeError, match=re.escape(f"in method 'HotWordsMap___getitem__', argument 2 of type '{KEY_TYPE}'")):
        m[1]
    with pytest.raises(TypeError, match=re.escape(f"invalid null reference in method 'HotWordsMap___getitem__', argument 2 of type '{KEY_TYPE}'")):
        m[None]


def test_positions(m):
    assert m.find("bird") == m.end()
    first = m.begin()
    assert m.erase(first, first) is None and len(m) == 3
    m.erase(m.find("cat"))
    assert "cat" not in m and len(m) == 2


def test_swap_with_a_scorer_view(vt):
    scorer = vt.HotWordsScorer({"cat": 1.0}, ["_", "c", "a", "t"])
    owned = vt.HotWordsMap({"dog": 2.0})
    view = scorer.hotwords_dict
    assert not view.thisown
    view.swap(owned)
    assert scorer.hotwords_dict.asdict() == {"dog": 2.0} and owned.asdict() == {"cat": 1.0}
    with pytest.raises(TypeError, match=re.escape("in method 'HotWordsMap_swap', argument 2 of type "
                                                  "'std::unordered_map< std::string,float > &'")):
        owned.swap({"x": 1.0})
