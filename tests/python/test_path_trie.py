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


@pytest.mark.parametrize("seed", range(4))
def test_trievector_slots_follow_every_change(vt, seed):
    """Random entries that change TrieVectors, against Python lists: every slot keeps the
    proof of what it was given, whatever the entry moved, so a slot of a destroyed root
    reads None although new roots take the freed addresses, and a slot of a node remove()
    deleted gives an object that is refused, although new nodes take its address."""
    import random
    rng = random.Random(seed)
    pool = {}  # serial -> live root; the lists hold no objects, so a root can go
    serials = iter(range(1 << 30))
    for _ in range(5):
        pool[next(serials)] = vt.PathTrie()
    GONE, DELETED = "root destroyed", "node deleted"
    vectors = [[vt.TrieVector(), []] for _ in range(2)]  # a model item: None, GONE, DELETED or (serial, address)

    def pick():
        if rng.random() < 0.2:
            return None, None
        serial = rng.choice(list(pool))
        obj = pool[serial]
        if rng.random() < 0.4:
            obj = obj.get_path_trie(rng.randrange(4))
        return obj, (serial, int(obj.this))

    def at(tv, k):
        it = tv.begin()
        return it + k if k else it  # (an iterator + 0 stops, as a step of nothing)

    def mark(kind, hit):
        for pair in vectors:
            pair[1] = [kind if isinstance(t, tuple) and hit(t) else t for t in pair[1]]

    def check(tv, model, step):
        assert len(tv) == len(model), step
        for read in (list(tv), [tv[i] for i in range(len(tv))]):
            for got, want in zip(read, model):
                if want is None or want == GONE:
                    assert got is None, step
                elif want == DELETED:
                    with pytest.raises(ValueError, match="the PathTrie node no longer exists"):
                        got.character
                else:
                    assert got is not None and int(got.this) == want[1], step

    for step in range(300):
        which = rng.randrange(2)
        tv, model = vectors[which]
        n = len(model)
        action = rng.randrange(15)
        if action == 0:
            obj, tok = pick(); tv.append(obj); model.append(tok)
        elif action == 1:
            k = rng.randrange(n + 1); obj, tok = pick()
            tv.insert(at(tv, k), obj); model.insert(k, tok)
        elif action == 2 and n:
            k = rng.randrange(n); obj, tok = pick(); tv[k] = obj; model[k] = tok
        elif action == 3 and n:
            k = rng.randrange(-n, n); del tv[k]; del model[k]
        elif action == 4:
            a, b = sorted(rng.randrange(n + 1) for _ in range(2))
            picked = [pick() for _ in range(rng.randrange(3))]
            tv[a:b] = [o for o, _ in picked]; model[a:b] = [t for _, t in picked]
        elif action == 5:
            other, other_model = vectors[1 - which]
            a, b = sorted(rng.randrange(n + 1) for _ in range(2))
            tv[a:b] = other; model[a:b] = list(other_model)
        elif action == 6 and n:
            a, step_ = rng.randrange(n), rng.choice([2, 3, -1, -2])
            del tv[a::step_]; del model[a::step_]
        elif action == 7 and n:
            a = rng.randrange(n)
            picked = [pick() for _ in model[a::2]]
            tv[a::2] = [o for o, _ in picked]; model[a::2] = [t for _, t in picked]
        elif action == 8 and n:
            got, want = tv.pop(), model.pop()
            assert (got is None) == (want is None or want == GONE), step
        elif action == 9:
            size = rng.randrange(n + 3)
            obj, tok = pick() if rng.random() < 0.5 else (None, None)
            tv.resize(size, obj) if obj is not None else tv.resize(size)
            del model[size:]; model += [tok] * (size - len(model))
        elif action == 10:
            other = vectors[1 - which]
            tv.swap(other[0])
            vectors[which][1], other[1] = other[1], model
        elif action == 11:
            a, b = sorted(rng.randrange(n + 1) for _ in range(2))
            vectors[which] = [tv[a:b] if rng.random() < 0.5 else vt.TrieVector(tv[a:b]), model[a:b]]
        elif action == 12 and n:
            a, b = sorted(rng.randrange(n + 1) for _ in range(2))
            tv.erase(at(tv, a), at(tv, b)); del model[a:b]
        elif action == 13:
            # A root goes; a new one most likely takes its address.
            obj = got = node = picked = None  # no object of it stays here
            serial = rng.choice(list(pool))
            del pool[serial]
            pool[next(serials)] = vt.PathTrie()
            mark(GONE, lambda t: t[0] == serial)
        elif action == 14:
            # remove() deletes a childless node: its slots are refused from then on.
            slots = [i for i, t in enumerate(model) if isinstance(t, tuple) and t[1] != int(pool[t[0]].this)]
            if slots:
                i = rng.choice(slots)
                node, tok = tv[i], model[i]
                if node.is_empty():
                    node.remove()
                    del node
                    mark(DELETED, lambda t: t == tok)
        for tv_, model_ in vectors:
            check(tv_, model_, step)
