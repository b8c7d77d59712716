"""PathTrie: roots, prefixes, members and the guards around ownership."""
import re

import pytest

NUM_MIN = -3.4028234663852886e38


def overload(entry):
    return re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                     "  Possible C/C++ prototypes are:\n")


def test_new_root(vt):
    root = vt.PathTrie()
    assert root.is_empty() and root.thisown and root.parent is None and root.character == -1
    for name in ("log_prob_b_prev", "log_prob_nb_prev", "log_prob_b_cur", "log_prob_nb_cur", "score"):
        assert getattr(root, name) == NUM_MIN
    out = vt.IntVector()
    assert int(root.get_path_vec(out).this) == int(root.this) and list(out) == []


def test_prefixes(vt):
    root = vt.PathTrie()
    child = root.get_path_trie(3)
    grandchild = child.get_path_trie(5, True)
    assert not child.is_empty() and not child.thisown
    assert int(child.parent.this) == int(root.this)
    out = vt.IntVector()
    grandchild.get_path_vec(out)
    assert list(out) == [3, 5]
    out = vt.IntVector()
    stop = grandchild.get_path_vec(out, 3)
    assert list(out) == [5] and stop.character == 3
    out = vt.IntVector()
    assert grandchild.get_path_vec(out, -1, 1).character == 3 and list(out) == [5]
    nodes = vt.TrieVector()
    root.iterate_to_vec_only(nodes)
    assert [n.character for n in nodes] == [-1, 3, 5]
    root.iterate_to_vec(nodes)
    assert len(nodes) == 6


@pytest.mark.parametrize("call, message", [
    (lambda vt, r: r.get_path_trie(1, 1), overload("PathTrie_get_path_trie")),
    (lambda vt, r: r.get_path_vec([]), overload("PathTrie_get_path_vec")),
    (lambda vt, r: r.iterate_to_vec([]), re.escape(
        "in method 'PathTrie_iterate_to_vec', argument 2 of type "
        "'std::vector< PathTrie *,std::allocator< PathTrie * > > &'")),
    (lambda vt, r: r.iterate_to_vec_only(None), re.escape(
        "invalid null reference in method 'PathTrie_iterate_to_vec_only'")),
    (lambda vt, r: r.set_dictionary(None), re.escape(
        "invalid null reference in method 'PathTrie_set_dictionary', argument 2 of type 'fst::StdVectorFst *'")),
    (lambda vt, r: r.set_dictionary(vt.IntVector()), re.escape(
        "in method 'PathTrie_set_dictionary', argument 2 of type 'fst::StdVectorFst *'")),
    (lambda vt, r: r.set_matcher(None), re.escape("invalid null reference in method 'PathTrie_set_matcher'")),
])
def test_argument_refusals(vt, call, message):
    with pytest.raises(TypeError, match=message):
        call(vt, vt.PathTrie())


def test_members(vt):
    root = vt.PathTrie()
    root.score = 0.1
    root.approx_ctc = -2.5
    assert root.score == 0.10000000149011612 and root.approx_ctc == -2.5
    with pytest.raises(OverflowError, match=re.escape("in method 'PathTrie_character_set', argument 2 of type 'int'")):
        root.character = 2**31
    assert root.character == -1


def test_tree_guards(vt, raw):
    root = vt.PathTrie()
    child = root.get_path_trie(3)
    other = vt.PathTrie()
    with pytest.raises(ValueError, match="root cannot be removed"):
        root.remove()
    with pytest.raises(ValueError, match="does not own its native object"):
        raw.delete_PathTrie(child)
    with pytest.raises(ValueError, match="parent is fixed by its tree"):
        child.parent = other
    with pytest.raises(ValueError, match="parent is fixed by its tree"):
        child.parent = None
    child.parent = root  # the parent it already has
    assert other.thisown and root.thisown
    # remove() of a leaf deletes it; the root stays usable.
    child.remove()
    assert root.get_path_trie(4).character == 4


def test_destroyed_object_is_refused(vt, raw):
    root = vt.PathTrie()
    raw.delete_PathTrie(root)
    assert not root.thisown
    with pytest.raises(TypeError, match=re.escape("invalid null reference in method 'PathTrie_is_empty'")):
        root.is_empty()
    with pytest.raises(TypeError, match="invalid null reference in method 'PathTrie_score_set'"):
        root.score = 1.0
