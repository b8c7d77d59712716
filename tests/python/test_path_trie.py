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


class ModelNode:
    """What a tree node should be, kept in plain Python."""

    def __init__(self, key, parent):
        self.key, self.character, self.parent = key, key, parent
        self.children, self.live, self.deleted, self.score = [], True, False, NUM_MIN

    def path(self):
        node, labels = self, []
        while node.parent is not None:
            labels.append(node.character)
            node = node.parent
        return labels[::-1]


def model_remove(node):
    node.live = False
    while not node.children and node.parent is not None:
        up = node.parent
        up.children.remove(node)
        node.deleted = True
        if up.children or up.live:
            break
        node = up


def model_preorder(node):
    out = [node] if node.live else []
    for child in node.children:
        out += model_preorder(child)
    return out


@pytest.mark.parametrize("seed", range(4))
def test_random_tree_edits_match_a_model(vt, seed):
    """get_path_trie, setters, remove() and iterate_to_vec in random order: objects of
    surviving nodes keep working, objects of deleted nodes raise, whatever addresses
    the freed nodes' memory went to next."""
    import random
    rng = random.Random(seed)
    root = vt.PathTrie()
    model_root = ModelNode(-1, None)
    objects = [(root, model_root)]
    for step in range(250):
        live = [(o, m) for o, m in objects if not m.deleted]
        obj, node = rng.choice(live)
        action = rng.random()
        if action < 0.4:
            label = rng.randrange(6)
            child = next((c for c in node.children if c.key == label), None)
            if child is None:
                child = ModelNode(label, node)
                node.children.append(child)
            child.live = True
            objects.append((obj.get_path_trie(label), child))
        elif action < 0.55:
            obj.score = node.score = rng.choice([-1.5, -0.25, 0.0])
        elif action < 0.65 and node.parent is not None:
            obj.character = node.character = rng.randrange(6)
        elif action < 0.9 and node.parent is not None:
            obj.remove()
            model_remove(node)
        else:
            found = vt.TrieVector()
            root.iterate_to_vec(found)
            expected = model_preorder(model_root)
            for m in expected:
                m.score = NUM_MIN  # no probabilities were set: the frame completes to log zero
            assert [n.character for n in found] == [m.character for m in expected], step
            objects += list(zip(found, expected))
        objects = objects[-80:]
        for o, m in objects:
            if m.deleted:
                with pytest.raises(ValueError, match="the PathTrie node no longer exists"):
                    o.character
                continue
            out = vt.IntVector()
            o.get_path_vec(out)
            assert (o.character, o.score, list(out)) == (m.character, m.score, m.path()), step
