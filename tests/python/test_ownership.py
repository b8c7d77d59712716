"""Who owns the native object behind a Python object, and the destroy entries."""
import gc
import re
import weakref

import pytest

from conftest import WORD_ALPHABET, WORD_ARPA, run_python


def test_ownership_flags(vt):
    root = vt.PathTrie()
    child = root.get_path_trie(2)
    assert root.thisown and not child.thisown
    assert root.this.own() is True
    assert root.this.own(False) is True and not root.thisown
    root.this.acquire()
    assert root.thisown
    scorer = vt.HotWordsScorer({"ab": 1.0}, "ab")
    assert not scorer.hotwords_dict.thisown and not scorer.char_list.thisown


@pytest.mark.parametrize("make_view, entry", [
    (lambda vt: vt.HotWordsScorer({"ab": 1.0}, "ab").hotwords_dict, "delete_HotWordsMap"),
    (lambda vt: vt.HotWordsScorer({"ab": 1.0}, "ab").char_list, "delete_StringVector"),
    (lambda vt: vt.Pair(1.0, [1]).second, "delete_IntVector"),
    (lambda vt: vt.PathTrie().get_path_trie(1), "delete_PathTrie"),
])
def test_destroy_entry_refuses_borrowed_views(vt, raw, make_view, entry):
    # Keep the owners alive while the views are tried.
    owners = []
    gc.disable()
    try:
        view = make_view(vt)
        with pytest.raises(ValueError, match=re.escape(f"in method '{entry}', argument 1: the object does not own")):
            getattr(raw, entry)(view)
    finally:
        gc.enable()


def test_explicit_destroy_then_use_is_refused(vt, raw):
    scorer = vt.Scorer(1.0, 0.0, WORD_ARPA, WORD_ALPHABET)
    raw.delete_Scorer(scorer)
    with pytest.raises(TypeError, match="invalid null reference in method 'Scorer_get_max_order'"):
        scorer.get_max_order()
    v = vt.DoubleVector([1.0])
    raw.delete_DoubleVector(v)
    with pytest.raises(TypeError, match="invalid null reference in method 'DoubleVector___len__'"):
        len(v)
    # A second destroy of the same object is refused, not a double free.
    with pytest.raises(ValueError):
        raw.delete_DoubleVector(v)


def test_objects_are_released_without_notices():
    # Owned objects of registered classes are destroyed silently at release.
    result = run_python("""
        import vantrel
        root = vantrel.PathTrie()
        root.get_path_trie(1).get_path_trie(2)
        v = vantrel.VectorOfStructVectorDouble([[1.0]])
        m = vantrel.HotWordsMap({"a": 1.0})
        h = vantrel.HotWordsScorer(m, "ab")
        del root, v, m, h
        print("ok")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"


@pytest.mark.parametrize("make", [
    lambda vt: (lambda h: (h, h.hotwords_dict))(vt.HotWordsScorer({"ab": 1.0}, "ab")),
    lambda vt: (lambda h: (h, h.char_list))(vt.HotWordsScorer({"ab": 1.0}, "ab")),
    lambda vt: (lambda c: (c, c.vocabulary))(vt.RetriveStrEnumerateVocab()),
    lambda vt: (lambda p: (p, p.second))(vt.Pair(1.0, [1])),
    lambda vt: (lambda r: (r, r.get_path_trie(1).get_path_trie(2)))(vt.PathTrie()),
])
def test_views_keep_their_owner_alive(vt, make):
    owner, view = make(vt)
    alive = weakref.ref(owner)
    del owner
    gc.collect()
    assert alive() is not None
    del view
    gc.collect()
    assert alive() is None
