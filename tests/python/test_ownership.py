"""Who owns the native object behind a Python object, and the destroy entries."""
import gc
import re
import textwrap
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


IN_USE_PRELUDE = """
import weakref, gc
import vantrel as vt

def decode(root):
    return vt.ctc_beam_search_decoder([[0.0, -1.0]], [[2, 3]], root, True, 4)

class This:
    # An object whose "this" runs `action` each time it is read, then leads to `target`.
    def __init__(self, action, target):
        self.action, self.target = action, target
    @property
    def this(self):
        self.action()
        return self.target.this

def outcome(call):
    try:
        return call()
    except Exception as e:
        return type(e).__name__ + ": " + str(e)
"""


@pytest.mark.parametrize("code, expected", [
    # A destroy of an object that a running call holds waits for the call's end; the
    # call then refuses to run, and the object is destroyed when it returns.
    pytest.param("""
     root = vt.PathTrie()
     child = root.get_path_trie(3)
     seen = []
     def destroy():
         if not seen:
             root.__swig_destroy__(root)
             seen.append(root.score)  # still there until the call ends
     print(outcome(lambda: child.get_path_vec(This(destroy, vt.IntVector()))))
     print(seen, outcome(lambda: root.score))
     print(outcome(lambda: child.score))
     """, "ValueError: in method 'PathTrie_get_path_vec', argument 1: the object was destroyed while the call "
          "was reading its arguments\n"
          "[-3.4028234663852886e+38] TypeError: invalid null reference in method 'PathTrie_score_get', "
          "argument 1 of type 'PathTrie *'\n"
          "ValueError: in method 'PathTrie_score_get', argument 1: the object is a view into an object that "
          "was destroyed", id="destroy-deferred"),
    # Calls of two threads: Python code inside one call (here a generator that waits) lets
    # the other thread's calls start and end in between. Each thread's calls nest on their
    # own, and a destroy waits for the end of another thread's call that holds the object.
    pytest.param("""
     import threading
     labels = ["_", " ", "a", "b"]
     a_resume, b_start, b_resume, held, destroyed = (threading.Event() for _ in range(5))
     def ids_a():
         b_start.set(); a_resume.wait(); yield 2
     def ids_b():
         a_resume.set(); b_resume.wait(); yield 3
     out = {}
     def run_a():
         out["a"] = vt.map_sent(ids_a(), labels)
         b_resume.set()
     def run_b():
         b_start.wait(); out["b"] = vt.map_sent(ids_b(), labels)
     threads = [threading.Thread(target=run_a), threading.Thread(target=run_b)]
     for t in threads: t.start()
     for t in threads: t.join()
     print(out["a"], out["b"])
     root = vt.PathTrie()
     child = root.get_path_trie(3)
     def hold():
         held.set(); destroyed.wait()
     reader = threading.Thread(target=lambda: out.update(c=outcome(
         lambda: child.get_path_vec(This(hold, vt.IntVector())))))
     reader.start()
     held.wait()
     print(outcome(lambda: root.__swig_destroy__(root)), outcome(lambda: root.score) != 0)
     destroyed.set(); reader.join()
     print(out["c"])
     print(outcome(lambda: root.score))
     """, "a b\nNone True\n"
          "ValueError: in method 'PathTrie_get_path_vec', argument 1: the object was destroyed while the call "
          "was reading its arguments\n"
          "TypeError: invalid null reference in method 'PathTrie_score_get', argument 1 of type 'PathTrie *'",
     id="calls-of-two-threads"),
    # A decode or remove() that would delete nodes of a tree another running call holds is
    # refused, and the tree is left as it was.
    pytest.param("""
     root, other = vt.PathTrie(), vt.PathTrie()
     child = root.get_path_trie(3)
     seen = []
     tv = vt.TrieVector([child, This(lambda: seen.append(outcome(lambda: decode(root))), other),
                         This(lambda: seen.append(outcome(child.remove)), other)])
     print("\\n".join(dict.fromkeys(seen)))
     print(len(tv), child.character, tv[0].character)
     """, "ValueError: ctc_beam_search_decoder: the tree is in use by a running call (code run while another "
          "call read its arguments may not delete its nodes)\n"
          "ValueError: PathTrie.remove: the tree is in use by a running call\n"
          "3 3 3", id="tree-in-use"),
    # After a decode of its tree a TrieVector slot still reads as a node object (the
    # root's own stays valid), refused when used; once its root is destroyed it reads None.
    pytest.param("""
     root = vt.PathTrie()
     decode(root)
     nodes = vt.TrieVector()
     root.iterate_to_vec_only(nodes)
     print([n.character for n in nodes])
     decode(root)
     print(nodes[0].character, outcome(lambda: nodes[1].character))
     del root
     print(list(nodes))
     """, "[-1, 2]\n-1 ValueError: in method 'PathTrie_character_get', argument 1: the PathTrie node no "
          "longer exists (a decode or remove() deleted nodes of its tree, or its root was destroyed, "
          "after this object was made)\n"
          "[None, None]", id="slots-after-decode"),
    # The attach entry refuses an instance whose "this" leads back to itself, which the
    # runtime's own lookup would follow until the stack overflows.
    pytest.param("""
     import _vantrel
     class Plain:
         pass
     x = Plain()
     x.this = x
     print(outcome(lambda: _vantrel.PathTrie_swiginit(x, _vantrel.new_PathTrie())))
     """, "TypeError: the object's 'this' leads back to itself, or through more objects than a proxy needs",
     id="attach-to-a-loop"),
    # A weak reference to a runtime object goes with the object.
    pytest.param("""
     ref = weakref.ref(vt.IntVector([1, 2]).this)
     gc.collect()
     print(ref())
     """, "None", id="weak-reference"),
])
def test_objects_in_use(code, expected):
    result = run_python(IN_USE_PRELUDE + textwrap.dedent(code))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == expected + "\n"
