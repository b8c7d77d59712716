"""Misuse of the Python objects: each case must end in a Python error or a sound result.

Every case runs in a fresh interpreter, so a crash, an abort or a hang (the
run has a timeout) fails that case alone instead of the test process. Under
the sanitizer build the interpreters inherit the preloaded runtime, and a
silent use of freed memory ends them with an error report.
"""
import re
import subprocess
import textwrap

import pytest

from conftest import CHAR_ARPA, SANITIZED, WORD_ALPHABET, run_python

PRELUDE = """
import math
import re
import _vantrel
import vantrel as vt

def expect(error, call):
    try:
        result = call()
    except error as e:
        print(type(e).__name__ + ": " + str(e))
    else:
        print("no error:", result)

def decode(root):
    return vt.ctc_beam_search_decoder([[0.0], [0.0]], [[2], [3]], root, True, 4)

class Destroying:
    # An iterable of labels whose n-th iteration destroys `victim` explicitly.
    def __init__(self, victim, at, items):
        self.victim, self.at, self.items, self.count = victim, at, items, 0
    def __iter__(self):
        self.count += 1
        if self.count == self.at:
            self.victim.__swig_destroy__(self.victim)
        return iter(self.items)

def attempt(call):
    # The result, or the error's type and the first line of its text (an
    # overload message goes on with the prototypes).
    try:
        print(call())
    except Exception as e:
        print(type(e).__name__ + ": " + (str(e).splitlines() or [""])[0])

P, L = [[0.0], [0.0]], [[2], [3]]

def batch(probs, labels, *rest):
    # A batch of one new root, alive for the call (a TrieVector does not keep its roots).
    root = vt.PathTrie()
    return vt.ctc_beam_search_decoder_batch(probs, labels, vt.TrieVector([root]), *rest)

class Computed:
    # `this` made anew at every lookup: nothing else holds the object behind it.
    def __init__(self, make):
        self.make = make
    @property
    def this(self):
        return self.make().this

class Looked:
    # The same through __getattr__.
    def __init__(self, make):
        self.make = make
    def __getattr__(self, name):
        if name != "this":
            raise AttributeError(name)
        return self.make().this
"""
PRELUDE += f"CHAR_ARPA = {CHAR_ARPA!r}\nALPHABET = {WORD_ALPHABET!r}\nSANITIZED = {SANITIZED!r}\n"

GONE = "the PathTrie node no longer exists"
CHANGED = re.escape("container changed size or storage (or was destroyed) after this iterator was made")

def case(code, expected, stderr="", id=None):
    """code runs after PRELUDE; stdout must match `expected` whole, stderr `stderr` (else be empty)."""
    return pytest.param(code, expected, stderr, id=id)


# Loading the character model writes the model library's progress to stderr.
LOADING = r"Reading .*chars2\.arpa"


def refused(name, argnum, types="TypeError|ValueError"):
    """A line of attempt(): a refusal of argument `argnum` of `name` that blames neither
    None nor a destroy (nothing was destroyed by the caller)."""
    return (rf"(?:{types}): (?!invalid null reference)[^\n]*'{name}', argument {argnum}\b"
            rf"(?![^\n]*destroyed)[^\n]*\n")


def type_error(name):
    """A line of attempt(): TypeError from `name`, its overload message or an argument message."""
    return rf"TypeError: [^\n]*'{name}'[^\n]*\n"


def either(result, refusal):
    """A line of attempt(): the sound result, or a clear refusal."""
    return rf"(?:{result}\n|{refusal})"


# greenlet copies C stacks out and back in, which the address sanitizer cannot follow:
# its record of the stack's red zones is the one of the greenlet that ran before. Under
# the sanitizers the greenlet cases clear that record before and after every switch
# (the main thread's stack; heap checks stay whole).
SWITCHING = """
from greenlet import greenlet, getcurrent, settrace
def cleared():
    pass
if SANITIZED:
    import ctypes
    unpoison = ctypes.CDLL(None).__asan_unpoison_memory_region
    unpoison.argtypes = (ctypes.c_void_p, ctypes.c_size_t)
    with open("/proc/self/maps") as maps:
        top = next(int(line.split()[0].split("-")[1], 16) for line in maps if line.rstrip().endswith("[stack]"))
    def cleared():
        unpoison(top - (16 << 20), 16 << 20)
    settrace(lambda event, args: cleared())
def switch(g, throw=False):
    cleared()
    return g.throw() if throw else g.switch()
"""


CASES = [
    # A root keeps the root label, and no other node takes it: every walk up a tree
    # stops at the root.
    case("""
        root = vt.PathTrie()
        expect(ValueError, lambda: setattr(root, "character", 5))
        child = root.get_path_trie(3)
        expect(ValueError, lambda: setattr(child, "character", -1))
        child.character = 4
        out = vt.IntVector()
        print(root.character, child.get_path_vec(out).character, list(out), decode(root)[0])
        """, r"ValueError: PathTrie\.character: a root's label is -1 and cannot be changed\n"
             r"ValueError: PathTrie\.character: label ids are 0 or more \(-1 marks a root\); a node with a "
             r"parent cannot take -1\n"
             r"-1 -1 \[4\] \(0\.0, \(2, 3\)\)\n", id="root-label"),

    # Objects of deleted nodes raise; the second remove() is one of them.
    case("""
        root = vt.PathTrie()
        child = root.get_path_trie(3)
        child.remove()
        expect(ValueError, lambda: child.character)
        expect(ValueError, child.remove)
        print(decode(root)[0])
        """, rf"ValueError: .*'PathTrie_character_get', argument 1: {GONE}.*\n"
             rf"ValueError: .*'PathTrie_remove', argument 1: {GONE}.*\n"
             r"\(0\.0, \(2, 3\)\)\n", id="remove-then-use"),
    # The cascade deletes ancestors that left the beam; the node recycling hands
    # their memory to the next nodes, which must not revive the old objects.
    case("""
        root = vt.PathTrie()
        parent = root.get_path_trie(3)
        leaf = parent.get_path_trie(4)
        parent.remove()
        leaf.remove()
        fresh = [root.get_path_trie(label) for label in range(5, 9)]
        expect(ValueError, lambda: parent.get_path_trie(1))
        expect(ValueError, lambda: leaf.parent)
        print([node.character for node in fresh])
        """, rf"ValueError: .*'PathTrie_get_path_trie', argument 1: {GONE}.*\n"
             rf"ValueError: .*'PathTrie_parent_get', argument 1: {GONE}.*\n"
             r"\[5, 6, 7, 8\]\n", id="remove-cascade"),
    # A decode prunes the tree: node objects from before it raise, the root does not.
    case("""
        root = vt.PathTrie()
        child = root.get_path_trie(2)
        parent_view = child.parent
        decode(root)
        expect(ValueError, lambda: child.score)
        print(parent_view.is_empty(), decode(root)[0][1])
        """, rf"ValueError: .*'PathTrie_score_get', argument 1: {GONE}.*\nTrue \(2, 3, 2, 3\)\n",
        id="node-after-decode"),
    # remove() refuses exactly the objects of the nodes it deleted: a node that
    # only left the beam, its siblings and the rest of the tree stay usable.
    case("""
        root = vt.PathTrie()
        a = root.get_path_trie(1)
        b = root.get_path_trie(2)
        c = a.get_path_trie(3)
        c.remove()
        b.score = -1.0
        print(b.score, a.character, c is not None)
        expect(ValueError, lambda: c.character)
        d = a.get_path_trie(4)
        a.remove()
        print(a.character, d.character)
        d.remove()
        expect(ValueError, lambda: a.character)
        expect(ValueError, lambda: d.score)
        print(b.get_path_trie(5).character, root.is_empty())
        """, r"-1\.0 1 True\n"
             rf"ValueError: .*'PathTrie_character_get', argument 1: {GONE}.*\n"
             r"1 4\n"
             rf"ValueError: .*'PathTrie_character_get', argument 1: {GONE}.*\n"
             rf"ValueError: .*'PathTrie_score_get', argument 1: {GONE}.*\n"
             r"5 True\n", id="remove-refuses-only-deleted-nodes"),
    # Labels below 0 never enter a tree, and a label set on a node counts for the
    # next decode's check like one from get_path_trie.
    case("""
        root = vt.PathTrie()
        expect(ValueError, lambda: root.get_path_trie(-1))
        expect(ValueError, lambda: root.get_path_trie(-5))
        child = root.get_path_trie(3)
        expect(ValueError, lambda: setattr(child, "character", -5))
        nodes = vt.TrieVector()
        root.iterate_to_vec_only(nodes)
        print([n.character for n in nodes])
        child.character = 40
        child.score = 0.0
        hot = vt.HotWordsScorer({"ab": 2.0}, list("_ abcd"), 4, 1, True)
        expect(ValueError, lambda: vt.ctc_beam_search_decoder([[0.0]], [[2]], root, False, 4, 0, 1,
                                                              1.0, None, hot))
        nodes = vt.TrieVector()
        root.iterate_to_vec_only(nodes)
        print([(n.character, n.score) for n in nodes])
        """, r"ValueError: PathTrie\.get_path_trie: label ids are 0 or more, not -1\n"
             r"ValueError: PathTrie\.get_path_trie: label ids are 0 or more, not -5\n"
             r"ValueError: PathTrie\.character: label ids are 0 or more \(-1 marks a root\); a node with a "
             r"parent cannot take -5\n"
             r"\[-1, 3\]\n"
             r"ValueError: the tree under root already holds the label id 40, outside the scorer's alphabet "
             r"of 6 labels\n"
             r"\[\(-1, -3\.4028234663852886e\+38\), \(40, 0\.0\)\]\n", id="negative-and-set-labels"),

    # Iterators: invalidated by a change of shape, out of their container, or foreign.
    case("""
        v = vt.IntVector([1])
        it = iter(v)
        for i in range(1000):
            v.append(i)
        expect(RuntimeError, lambda: next(it))
        m = vt.HotWordsMap({"a": 1.0, "b": 2.0})
        it = iter(m)
        m.clear()
        expect(RuntimeError, lambda: next(it))
        v = vt.DoubleVector([1.0, 2.0, 3.0])
        it = v.begin()
        v.erase(it)
        expect(RuntimeError, lambda: v.erase(it))
        print(list(v))
        """, rf"RuntimeError: {CHANGED}.*\n" * 3 + r"\[2\.0, 3\.0\]\n", id="iterator-invalidated"),
    case("""
        a = vt.IntVector([1, 2])
        b = vt.IntVector([3])
        expect(ValueError, lambda: a.erase(b.begin()))
        expect(ValueError, lambda: a.insert(b.end(), 5))
        expect(IndexError, lambda: a.end().value())
        expect(IndexError, lambda: a.begin().advance(1000))
        expect(IndexError, lambda: a.rbegin() + 3)
        expect(ValueError, lambda: a.begin().distance(b.begin()))
        it = a.begin()
        it += 1
        print(list(a), a.begin().advance(2) == a.end(), (a.rbegin() + 1).value(), it.value())
        """, r"ValueError: in method 'IntVector_erase', argument 2: the iterator belongs to another container\n"
             r"ValueError: in method 'IntVector_insert', argument 2: the iterator belongs to another container\n"
             r"IndexError: iterator at position 2 of 2 elements has no element there\n"
             r"IndexError: iterator at position 0 of 2 elements cannot move outside its container\n"
             r"IndexError: iterator at position 0 of 2 elements cannot move outside its container\n"
             r"ValueError: the two iterators belong to different containers\n"
             r"\[1, 2\] True 1 2\n", id="iterator-bounds-and-owner"),
    case("""
        for make in (lambda: vt.DoubleVector([1.0]), lambda: vt.IntVector([1]), lambda: vt.FloatVector([1.0]),
                     lambda: vt.StringVector(["a"]), lambda: vt.BoolVector([True]),
                     lambda: vt.VectorOfStructVectorDouble([[1.0]]), lambda: vt.VectorOfStructVectorInt([[1]]),
                     lambda: vt.PairFloatVectorVector([(1.0, [1])]), lambda: vt.PairDoubleVectorVector([(1.0, [1])]),
                     lambda: vt.PairDoubleVectorVector2([[(1.0, [1])]]), lambda: vt.DoubleVector3([[[1.0]]]),
                     lambda: vt.IntVector3([[[1]]]), lambda: vt.TrieVector([None]),
                     lambda: vt.HotWordsMap({"a": 1.0})):
            c = make()
            try:
                c.erase(c.end())
            except IndexError as e:
                print(type(c).__name__, e)
            print(len(c))
        """, "".join(rf"{name} in method '{name}_erase', argument 2: there is no element at the end to erase\n1\n"
                     for name in ("DoubleVector", "IntVector", "FloatVector", "StringVector", "BoolVector",
                                  "VectorOfStructVectorDouble", "VectorOfStructVectorInt", "PairFloatVectorVector",
                                  "PairDoubleVectorVector", "PairDoubleVectorVector2", "DoubleVector3",
                                  "IntVector3", "TrieVector", "HotWordsMap")), id="erase-end-every-class"),
    # Storing into existing elements keeps iterators valid, as in a Python list or dict;
    # destroying the container ends them.
    case("""
        v = vt.DoubleVector([1.0, 2.0])
        for i, x in enumerate(v):
            v[i] = x * 2
        m = vt.HotWordsMap({"a": 1.0})
        for key in m:
            m[key] = 5.0
        it = v.begin()
        _vantrel.delete_DoubleVector(v)
        expect(RuntimeError, it.value)
        print(m["a"])
        """, rf"RuntimeError: {CHANGED}.*\n5\.0\n", id="iterator-stores-and-destroy"),

    # Element handles hold their own copy: the container may change under them.
    case("""
        v = vt.PairDoubleVectorVector([(1.0, [1, 2])] * 3)
        x, y = v[0], v.back()
        v.clear()
        v.reserve(1000)
        w = vt.PairDoubleVectorVector()
        w.append(x)
        w.push_back(y)
        print(list(w))
        """, r"\[\(1\.0, \(1, 2\)\), \(1\.0, \(1, 2\)\)\]\n", id="element-handle-after-clear"),

    # Views refuse to work once their owner was destroyed explicitly.
    case("""
        hot = vt.HotWordsScorer({"ab": 1.0}, "ab")
        d = hot.hotwords_dict
        letters = hot.char_list
        it = iter(d)
        hot.__swig_destroy__(hot)
        expect(ValueError, lambda: d.__setitem__("x", 1.0))
        expect(ValueError, lambda: len(letters))
        expect(RuntimeError, lambda: next(it))
        pair = vt.Pair(1.0, [1])
        second = pair.second
        pair.__swig_destroy__(pair)
        expect(ValueError, lambda: second.append(2))
        """, r"ValueError: in method 'HotWordsMap___setitem__', argument 1: the object is a view into an object that was destroyed\n"
             r"ValueError: in method 'StringVector___len__', argument 1: the object is a view into an object that was destroyed\n"
             rf"RuntimeError: {CHANGED}.*\n"
             r"ValueError: in method 'IntVector_append', argument 1: the object is a view into an object that was destroyed\n",
        id="view-of-destroyed-owner"),

    # Objects handed out without ownership cannot take it, whatever their class: views,
    # node and TrieVector element objects, element handles, iterators returned by stepping.
    case("""
        hot = vt.HotWordsScorer({"ab": 1.0}, "ab")
        pair = vt.Pair(1.0, [1])
        vocab = vt.RetriveStrEnumerateVocab()
        root = vt.PathTrie()
        child = root.get_path_trie(2)
        tv = vt.TrieVector([root])
        handles = vt.PairDoubleVectorVector([(1.0, [1])])
        v = vt.IntVector([1, 2, 3])
        borrowed = [hot.hotwords_dict, hot.char_list, pair.second, vocab.vocabulary, child, child.parent,
                    tv[0], next(iter(tv)), handles[0], handles.front(), v.begin().incr(), v.end().decr(),
                    v.begin().advance(1)]
        for x in borrowed:
            this = getattr(x, "this", x)  # element handles have no class: their object is the handle
            for take in (lambda: setattr(x, "thisown", True), lambda: this.own(True), this.acquire):
                try:
                    take()
                except ValueError:
                    pass
                if this.own():
                    print("taken:", type(x).__name__)
        del borrowed, x, this, take  # released: their owners' memory stays theirs
        print(decode(root)[0], list(hot.hotwords_dict.keys()), list(pair.second), list(handles), list(v),
              tv[0].is_empty())
        """, r"\(0\.0, \(2, 3\)\) \['ab'\] \[1\] \[\(1\.0, \(1,\)\)\] \[1, 2, 3\] True\n",
        id="borrowed-refuse-ownership"),
    # An owner disowned by its user takes ownership back; a destroyed object or an
    # iterator handed over by `it += n` cannot.
    case("""
        root = vt.PathTrie()
        root.thisown = False
        root.thisown = True
        v = vt.IntVector([1, 2])
        v.__swig_destroy__(v)
        expect(ValueError, lambda: setattr(v, "thisown", True))
        w = vt.IntVector([1, 2])
        it = w.begin()
        before = it.this
        it += 1
        expect(ValueError, before.acquire)
        print(root.thisown, it.value(), before.own())
        """, r"ValueError: the object cannot take ownership of its native object: it never owned it "
             r"\(a borrowed view\), or it was destroyed or handed over\n" * 2 + r"True 2 False\n",
        id="ownership-given-back"),

    # A destroyed object is refused wherever it is passed, None alone meaning "no object":
    # also in an overload check, and when the call's own argument handling destroyed it.
    case("""
        root = vt.PathTrie()
        hot = vt.HotWordsScorer({"ab": 1.0}, ["_", " ", "a", "b"])
        hot.__swig_destroy__(hot)
        P, L = [[0.0], [0.0]], [[2], [3]]
        expect(ValueError, lambda: vt.ctc_beam_search_decoder(P, L, root, True, 4, 0, -1, 0.999, None, hot))
        expect(ValueError, lambda: vt.ctc_beam_search_decoder_batch([P], [L], vt.TrieVector([root]), [True], 4, 1,
                                                                    0, -1, 0.999, None, hot))
        live = vt.HotWordsScorer({"ab": 1.0}, ["_", " ", "a", "b"])  # destroyed as the frames are read
        expect(ValueError, lambda: vt.ctc_beam_search_decoder(Destroying(live, 1, P), L, root, True, 4,
                                                              0, -1, 0.999, None, live))
        print(vt.ctc_beam_search_decoder(P, L, root, True, 4, 0, -1, 0.999, None, None)[0])
        """, r"ValueError: in method 'ctc_beam_search_decoder', argument 10: the object was destroyed\n"
             r"ValueError: in method 'ctc_beam_search_decoder_batch', argument 11: the object was destroyed\n"
             + (r"ValueError: in method 'ctc_beam_search_decoder', argument 10: the object was destroyed"
                r"( while the call was reading its arguments)?\n") + r"\(0\.0, \(2, 3\)\)\n", id="destroyed-argument"),
    case("""
        v = vt.IntVector([1])
        v.__swig_destroy__(v)
        for call in (lambda: vt.VectorOfStructVectorInt([v]), lambda: vt.IntVector(v), lambda: vt.map_sent(v, "ab"),
                     lambda: vt.IntVector([1]).swap(v), lambda: vt.PathTrie().get_path_vec(v)):
            expect(ValueError, call)
        """, r"ValueError: in method 'new_VectorOfStructVectorInt', argument 1, item 0: the object was destroyed\n"
             r"ValueError: in method 'new_IntVector', argument 1: the object was destroyed\n"
             r"ValueError: in method 'map_sent', argument 1: the object was destroyed\n"
             r"ValueError: in method 'IntVector_swap', argument 2: the object was destroyed\n"
             r"ValueError: in method 'PathTrie_get_path_vec', argument 2: the object was destroyed\n",
        id="destroyed-container-argument"),

    # A root object read from a TrieVector whose root was then freed (and its address
    # reused by a new root) enters no sequence and no call.
    case("""
        r1 = vt.PathTrie()
        tv = vt.TrieVector([r1])
        stale = tv[0]
        del r1
        r2 = vt.PathTrie()
        tv[0] = r2
        for call in (lambda: vt.TrieVector([stale]), lambda: vt.TrieVector((r2, stale)),
                     lambda: vt.TrieVector(x for x in [stale]), lambda: tv.__setitem__(slice(0, 1), [stale]),
                     lambda: tv.append(stale), lambda: tv.insert(tv.begin(), stale), lambda: tv.__setitem__(0, stale),
                     lambda: tv.resize(2, stale), lambda: vt.TrieVector(1, stale),
                     lambda: decode(stale)):
            try:
                call()
                print("taken")
            except ValueError as e:
                print(re.sub(r"'[^']*'", "M", str(e)).split(": ")[0])
        print(len(tv), tv[0].is_empty(), vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[2]]], tv, [True], 2, 1)[0][0])
        """, r"in method M, argument 1, item 0\nin method M, argument 1, item 1\nin method M, argument 1, item 0\n"
             r"in method M, argument 3, item 0\nin method M, argument 2\nin method M, argument 3\n"
             r"in method M, argument 3\nin method M, argument 3\nin method M, argument 2\nin method M, argument 3\n"
             r"1 True \(0\.0, \(2,\)\)\n", id="stale-root-into-sequence"),

    # The links that keep an owner alive under its views are out of reach of attribute
    # assignment and deletion, on the object and on its native handle.
    case("""
        import gc
        hot = vt.HotWordsScorer({"ab": 1.0}, "ab")
        d = hot.hotwords_dict
        pair = vt.Pair(1.0, [1, 2])
        second = pair.second
        v = vt.IntVector([1, 2, 3])
        step = v.begin().incr()
        handles = vt.PairDoubleVectorVector([(1.0, [7])])
        handle = handles[0]
        root = vt.PathTrie()
        node = root.get_path_trie(2)
        for x in (d, second, step, handle, node):
            for name in ("__swig_container", "__swig_node", "__swig_element"):
                for target in (x, getattr(x, "this", x)):
                    setattr(target, name, None)
                    delattr(target, name)
                    try:
                        delattr(target, name)
                    except AttributeError:
                        pass
        del hot, pair, handles
        gc.collect()
        filler = [vt.IntVector([9] * 8) for _ in range(100)]
        d["x"] = 2.0
        second.append(3)
        decode(root)
        expect(ValueError, lambda: node.score)
        copy = vt.PairDoubleVectorVector()
        copy.append(handle)
        print(sorted(d.keys()), list(second), step.value(), list(copy))
        """, r"ValueError: in method 'PathTrie_score_get', argument 1: the PathTrie node no longer exists.*\n"
             r"\['ab', 'x'\] \[1, 2, 3\] 2 \[\(1\.0, \(7,\)\)\]\n", id="owner-links-out-of-reach"),

    # A destroyed root leaves its TrieVectors, so a new root at its address is not reached.
    case("""
        r1 = vt.PathTrie()
        tv = vt.TrieVector([r1])
        copy = tv[0:1]
        del r1
        r2 = vt.PathTrie()
        expect(ValueError, lambda: vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[2]]], tv, [True], 2, 1))
        print(tv[0], copy[0], r2.score)
        """, r"ValueError: batch item 0: root is None or has been destroyed .*\nNone None -3\.40282\d+e\+38\n",
        id="trie-vector-root-address-reused"),

    # An object destroyed by Python code that the same call's reading of a later argument runs.
    case("""
        labels = vt.IntVector([2, 3])
        expect(ValueError, lambda: vt.map_sent(labels, Destroying(labels, 1, ["_", " ", "a", "b"])))
        words = vt.HotWordsMap({"ab": 1.0})
        expect((ValueError, TypeError), lambda: vt.HotWordsScorer(words, Destroying(words, 1, "ab")))
        print(len(vt.IntVector([1])))
        """, r"ValueError: in method 'map_sent', argument 1: the object was destroyed while the call was reading its arguments\n"
             r"(ValueError|TypeError): .*'new_HotWordsScorer', argument 1.*\n1\n", id="destroyed-during-conversion"),

    # A `this` made anew on each lookup: what it refers to lives while the call uses it, or the
    # call refuses it; never "destroyed" (nobody destroyed it), never freed memory.
    case("""
        for make in (Computed, Looked):
            attempt(lambda: decode(make(vt.PathTrie))[0])
        """, either(r"\(0\.0, \(2, 3\)\)", refused("ctc_beam_search_decoder", 3)) * 2, id="this-computed-as-root"),
    case("""
        scorer = Computed(lambda: vt.Scorer(1.0, 0.0, CHAR_ARPA, ALPHABET))
        hot = Looked(lambda: vt.HotWordsScorer({"ab": 1.0}, ALPHABET))
        attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, 1, 0.999, scorer, None)[0])
        attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, 1, 0.999, None, hot)[0])
        attempt(lambda: batch([P], [L], [True], 4, 1, 0, 1, 0.999, scorer, hot)[0][0])
        """, either(r"\(-1\.30103\d*, \(2, 3\)\)", refused("ctc_beam_search_decoder", 9))
             + either(r"\(1\.0, \(2, 3\)\)", refused("ctc_beam_search_decoder", 10))
             + either(r"\(-0\.30103\d*, \(2, 3\)\)", refused("ctc_beam_search_decoder_batch", "1[01]")),
        stderr=LOADING, id="this-computed-as-scorer"),
    # ... as the object of a method, and as an item: a root that dies after the call leaves
    # the TrieVector it was stored in.
    case("""
        attempt(lambda: vt.PathTrie.is_empty(Computed(vt.PathTrie)))
        attempt(lambda: vt.HotWordsScorer.vec2str(Looked(lambda: vt.HotWordsScorer({"ab": 1.0}, "_ab")), [1, 2]))
        def stored():
            tv = vt.TrieVector([Computed(vt.PathTrie)])
            return len(tv), tv[0]
        attempt(stored)
        """, either("True", refused("PathTrie_is_empty", 1))
             + either("ab", refused("HotWordsScorer_vec2str", 1))
             + either(r"\(1, None\)", refused("new_TrieVector", "1, item 0")), id="this-computed-as-object-or-item"),

    # Python code that a later argument's reading runs lets go of an earlier argument's
    # `this` (del, or assigning another): the call goes on with the objects it finds (the
    # decoder refuses a batch whose roots are gone, or of the wrong size), or refuses; it
    # never reads them freed. The overload check reads the generator for `is_first_chunks`
    # after checking the roots and the frames, before their conversion.
    case("""
        def flags(release):
            release()
            yield True
        for how in ("del", "assign"):
            root = vt.PathTrie()
            tv = vt.TrieVector([root])
            def release():
                if how == "del":
                    del tv.this
                else:
                    tv.this = vt.TrieVector([vt.PathTrie(), vt.PathTrie()]).this
            attempt(lambda: vt.ctc_beam_search_decoder_batch([P], [L], tv, flags(release), 4, 1)[0][0])
            print(decode(root)[0])
        """, (either(r"(?:\(0\.0, \(2, 3\)\)|ValueError: batch item 0: root is None or has been destroyed[^\n]*)",
                    refused("ctc_beam_search_decoder_batch", 3)) + r"\(0\.0, \(2, 3\)\)\n") * 2,
        id="this-released-roots"),
    case("""
        def flags(release):
            release()
            yield True
        for how in ("del", "assign"):
            probs = vt.DoubleVector3([P])
            def release():
                if how == "del":
                    del probs.this
                else:
                    probs.this = vt.DoubleVector3([P, P, P]).this
            attempt(lambda: batch(probs, [L], flags(release), 4, 1)[0][0])
        """, either(r"(?:\(0\.0, \(2, 3\)\)|ValueError: batch of 3 items[^\n]*)",
                    refused("ctc_beam_search_decoder_batch", 1) + "|" + refused("DoubleVector3_iterator", 1)) * 2,
        id="this-released-log-probs"),
    # The hot-word argument's `this` lookup: the first is the overload check's, the second
    # the conversion's, which comes after the Scorer's.
    case("""
        class Releasing:
            def __init__(self, release):
                self.hot, self.release, self.lookups = vt.HotWordsScorer({"ab": 1.0}, ALPHABET), release, 0
            def __getattr__(self, name):
                if name != "this":
                    raise AttributeError(name)
                self.lookups += 1
                if self.lookups == 2:
                    self.release()
                return self.hot.this
        for how in ("del", "assign"):
            scorer = vt.Scorer(1.0, 0.0, CHAR_ARPA, ALPHABET)
            def release():
                if how == "del":
                    del scorer.this
                else:
                    scorer.this = vt.IntVector([1]).this
            attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, 1, 0.999, scorer,
                                                       Releasing(release))[0])
        """, either(r"\(-0\.30103\d*, \(2, 3\)\)", refused("ctc_beam_search_decoder", 9)) * 2,
        stderr=LOADING, id="this-released-scorer"),

    # A call made while another call converts its arguments does not disturb the outer
    # call's report of its own arguments.
    case("""
        class Nested(list):
            def __iter__(self):
                vt.map_sent([2, 3], "_ ab")
                return super().__iter__()
        scorer = vt.Scorer(1.0, 0.0, CHAR_ARPA, ALPHABET)
        scorer.__swig_destroy__(scorer)
        expect(ValueError, lambda: vt.ctc_beam_search_decoder(Nested(P), L, vt.PathTrie(), True, 4, 0, 1, 0.999,
                                                              scorer, None))
        expect(ValueError, lambda: batch([Nested(P)], [L], [True], 4, 1, 0, 1, 0.999, scorer, None))
        """, r"ValueError: in method 'ctc_beam_search_decoder', argument 9: the object was destroyed\n"
             r"ValueError: in method 'ctc_beam_search_decoder_batch', argument 10: the object was destroyed\n",
        stderr=LOADING, id="nested-call-keeps-argument-number"),

    # A runtime object made bare, without a native object or a type, is not an object of
    # any class: TypeError wherever it goes.
    case("""
        bare = type(vt.PathTrie().this)()
        attempt(lambda: decode(bare))
        attempt(lambda: vt.map_sent(bare, "ab"))
        attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, -1, 0.999, bare, None))
        attempt(lambda: vt.TrieVector().append(bare))
        attempt(lambda: vt.PathTrie.is_empty(bare))
        """, type_error("ctc_beam_search_decoder") + type_error("map_sent") + type_error("ctc_beam_search_decoder")
             + type_error("TrieVector_append") + type_error("PathTrie_is_empty"), id="bare-runtime-object-as-argument"),
    case("""
        bare = type(vt.PathTrie().this)()
        attempt(lambda: vt.TrieVector([vt.PathTrie(), bare]))
        attempt(lambda: vt.VectorOfStructVectorInt([[1], bare]))
        attempt(lambda: vt.PairFloatVectorVector([bare]))
        """, type_error("new_TrieVector") + type_error("new_VectorOfStructVectorInt")
             + type_error("new_PairFloatVectorVector"), id="bare-runtime-object-as-item"),
    case("""
        bare = type(vt.PathTrie().this)()
        class Holder:
            pass
        holder = Holder()
        proxy = vt.PathTrie.__new__(vt.PathTrie)
        for target in (holder, proxy):
            try:
                target.this = bare
            except TypeError:
                pass
        attempt(lambda: decode(holder))
        attempt(lambda: vt.TrieVector([holder]))
        attempt(proxy.is_empty)
        """, type_error("ctc_beam_search_decoder") + type_error("new_TrieVector") + type_error("PathTrie_is_empty"),
        id="bare-runtime-object-as-this"),
    # Behind a root in a chain: the chain is walked past the root when the root's type is
    # not the one wanted (the append itself may be refused).
    case("""
        bare = type(vt.PathTrie().this)()
        root, other = vt.PathTrie(), vt.PathTrie()
        try:
            root.this.append(bare)
        except TypeError:
            pass
        try:
            _vantrel.PathTrie_swiginit(other, bare)
        except TypeError:
            pass
        for r in (root, other):
            attempt(lambda: vt.map_sent(r, "ab"))
            attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, -1, 0.999, r, None))
        """, (type_error("map_sent") + type_error("ctc_beam_search_decoder")) * 2, id="bare-runtime-object-in-chain"),

    # A `this` chain that comes back to itself ends in TypeError: no endless walk with the
    # interpreter lock held, no stack overflow (the run's timeout fails a hang).
    case("""
        r = vt.PathTrie()
        try:
            r.this.append(r.this)
        except TypeError:
            pass
        attempt(lambda: vt.ctc_beam_search_decoder(P, L, vt.PathTrie(), True, 4, 0, -1, 0.999, r, None))
        attempt(lambda: batch([P], [L], [True], 4, 1, 0, -1, 0.999, r, None))
        """, type_error("ctc_beam_search_decoder") + type_error("ctc_beam_search_decoder_batch"),
        id="this-chain-loop-as-scorer"),
    case("""
        r = vt.PathTrie()
        try:
            r.this.append(r.this)
        except TypeError:
            pass
        attempt(lambda: vt.Scorer.get_max_order(r))
        attempt(lambda: vt.Scorer.reset_params(r, 1.0, 2.0))
        """, type_error("Scorer_get_max_order") + type_error("Scorer_reset_params"),
        id="this-chain-loop-as-method-object"),
    case("""
        class Holder:
            pass
        x, a, b = Holder(), Holder(), Holder()
        x.this = x
        a.this, b.this = b, a
        for loop in (x, a):
            attempt(lambda: decode(loop))
            attempt(lambda: vt.TrieVector([loop]))
        """, (type_error("ctc_beam_search_decoder") + type_error("new_TrieVector")) * 2,
        id="this-loop-of-plain-objects"),

    # A refused step leaves the iterator where it was and usable.
    case("""
        v = vt.IntVector([1, 2, 3])
        it = v.begin()
        def step(n):
            global it
            it += n
        def back(n):
            global it
            it -= n
        for n in (1000, "x"):
            attempt(lambda: step(n))
            attempt(it.value)
        step(1)
        attempt(lambda: back(5))
        attempt(it.value)
        attempt(lambda: next(it))
        attempt(it.value)
        it = v.iterator()
        attempt(lambda: step(5))
        attempt(it.value)
        attempt(lambda: next(it))
        attempt(lambda: next(it))
        """, r"IndexError: iterator at position 0 of 3 elements cannot move outside its container\n1\n"
             r"TypeError: in method 'SwigPyIterator___iadd__', argument 2\b[^\n]*\n1\n"
             r"IndexError: iterator at position 1 of 3 elements cannot move outside its container\n2\n2\n3\n"
             r"(?:StopIteration|IndexError)\b[^\n]*\n1\n1\n2\n", id="iterator-refused-step-keeps-position"),
    # ... and leaks nothing: neither the native iterator (resident size stays flat over many
    # refused steps) nor, for an iterator from iter() or iterator(), its container.
    case("""
        import gc, os, sys, weakref
        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        v = vt.IntVector([1, 2, 3])
        def refuse(count):
            for _ in range(count):
                it = v.begin()
                try:
                    it += 1000
                except IndexError:
                    pass
        refuse(20000)
        before = resident()
        refuse(200000)  # about 24 MiB when each refused step leaks its iterator
        grown = resident() - before
        print("flat" if SANITIZED or grown < 4 << 20 else f"grew by {grown >> 20} MiB")
        held = sys.getrefcount(v)
        for _ in range(1000):
            it = v.iterator()
            try:
                it += 5
            except (StopIteration, IndexError):
                pass
        del it
        print(sys.getrefcount(v) - held)
        gone = weakref.ref(v)
        del v
        gc.collect()
        print(gone() is None)
        """, r"flat\n0\nTrue\n", id="iterator-refused-step-leaks-nothing"),

    # Tree records and node validity: TrieVector slots carry their own proof, a refused
    # call changes no node's validity, and the in-use rule holds for disowned trees too.

    # A TrieVector slot whose root was destroyed reads None, by index, by iteration, as a
    # copy or a slice, and a batch over it is refused, whatever root lives at the freed
    # address now; the vector with the new root reads it.
    case("""
        stale = live = 0
        for _ in range(50):
            r1 = vt.PathTrie(); tv = vt.TrieVector([r1]); del r1
            r2 = vt.PathTrie(); tv2 = vt.TrieVector([r2])
            views = [tv[0], tv.front(), tv.back(), list(tv)[0], vt.TrieVector(tv)[0], tv[0:1][0]]
            stale += sum(x is not None for x in views)
            live += tv2[0] is not None
        print(stale, live)
        expect(ValueError, lambda: vt.ctc_beam_search_decoder_batch([P], [L], tv, [True], 4, 1))
        """, r"0 50\nValueError: batch item 0: root is None or has been destroyed[^\n]*\n",
         id="slot-of-destroyed-root-stays-none-after-address-reuse"),
    # Each batch gets new roots in a new TrieVector while the previous one is kept by
    # mistake: no stale slot reads as a live root, and a batch over the kept one is refused.
    case("""
        previous, stale, refused = None, 0, 0
        for _ in range(50):
            roots = [vt.PathTrie() for _ in range(4)]
            current = vt.TrieVector(roots)
            vt.ctc_beam_search_decoder_batch([P] * 4, [L] * 4, current, [True] * 4, 4, 2)
            if previous is not None:
                stale += sum(x is not None for x in previous)
                try:
                    vt.ctc_beam_search_decoder_batch([P] * 4, [L] * 4, previous, [True] * 4, 4, 2)
                except ValueError as e:
                    refused += "root is None or has been destroyed" in str(e)
            previous = current
            del roots
        print(stale, refused)
        """, r"0 49\n", id="batch-pattern-kept-trievector-reads-no-stale-root"),
    # A slot of a node remove() deleted stays refused where it is used once its address
    # is reused by another tree's node, or root, that goes into a TrieVector; every
    # entry that moves slots around keeps each slot's own proof.
    case("""
        root = vt.PathTrie()
        node = root.get_path_trie(2)
        tv = vt.TrieVector([node])
        node.remove()
        del node
        keep = []
        for label in range(3, 40):
            other = vt.PathTrie()
            keep += [other, vt.TrieVector([other.get_path_trie(label), other])]
        keep.append(vt.TrieVector([vt.PathTrie() for _ in range(20)]))
        copy = vt.TrieVector(tv)
        copy[0:0] = tv
        copy.append(None)
        copy.insert(copy.begin(), None)
        del copy[0]
        copy.swap(tv)
        for read in (lambda: tv[0], lambda: tv[1], lambda: list(tv)[1], lambda: tv[0:2][1],
                     lambda: tv.front(), lambda: copy[0]):
            attempt(lambda: read().character)
        """, "".join([r"ValueError: [^\n]*the PathTrie node no longer exists[^\n]*\n"] * 6),
         id="slot-of-removed-node-stays-refused-after-address-reuse"),
    # A refused decode changes no node's validity: arguments the decoder refuses, and a
    # batch whose second tree is in use by a running call (here: reading the IntVector
    # argument of a node of that tree), leave the node objects of both trees valid.
    case("""
        class Sneaky(vt.IntVector):
            # An IntVector whose "this" runs act once, the first time it is looked up.
            def __init__(self, act):
                self.inner, self.act = vt.IntVector(), act
            @property
            def this(self):
                act, self.act = self.act, None
                if act:
                    attempt(act)
                return self.inner.this
        root, other = vt.PathTrie(), vt.PathTrie()
        decode(root); decode(other)
        node, onode = root.get_path_trie(5), other.get_path_trie(6)
        both = vt.TrieVector([root, other])
        attempt(lambda: vt.ctc_beam_search_decoder([[0.0], [0.0]], [[2]], root, True, 4))
        attempt(lambda: vt.ctc_beam_search_decoder(P, L, root, True, 0))
        attempt(lambda: vt.ctc_beam_search_decoder_batch([P, P], [L, L], both, [True], 4, 1))
        out = Sneaky(lambda: vt.ctc_beam_search_decoder_batch([P, P], [L, L], both, [True, True], 4, 1))
        onode.get_path_vec(out)
        print(list(out.inner), node.character, onode.character)
        """, r"ValueError: candidate_labels has 1 rows but candidate_log_probs has 2\n"
             r"ValueError: beam_size must be at least 1\n"
             r"ValueError: batch of 2 items but candidate_labels has 2, roots 2 and is_first_chunks 1 entries\n"
             r"ValueError: batch item 1: the tree is in use by a running call[^\n]*\n"
             r"\[6\] 5 6\n", id="refused-decode-keeps-node-objects-valid"),
    # A disowned root's tree is held like any other while a call uses it: code run while
    # node.get_path_vec reads its IntVector argument cannot remove the node, decode the
    # root, or take the root back and destroy it under the call.
    case("""
        class Sneaky(vt.IntVector):
            # Runs act at the second lookup of "this": the conversion for the call, once
            # the overload check and the node argument are done.
            def __init__(self, act):
                self.inner, self.act, self.lookups = vt.IntVector(), act, 0
            @property
            def this(self):
                self.lookups += 1
                if self.lookups == 2:
                    attempt(self.act)
                return self.inner.this
        def take_back_and_destroy():
            root.thisown = True
            root.__swig_destroy__(root)
        root = vt.PathTrie()
        node = root
        for label in (2, 3, 4, 5, 6):
            node = node.get_path_trie(label)
        root.thisown = False
        for act in (node.remove, lambda: decode(root), take_back_and_destroy):
            out = Sneaky(act)
            attempt(lambda: (node.get_path_vec(out), list(out.inner))[1])
        """, r"ValueError: PathTrie.remove: the tree is in use by a running call\n\[2, 3, 4, 5, 6\]\n"
             r"ValueError: ctc_beam_search_decoder: the tree is in use by a running call[^\n]*\n"
             r"\[2, 3, 4, 5, 6\]\n"
             r"None\nValueError: [^\n]*destroyed while the call was reading its arguments[^\n]*\n",
         id="disowned-root-in-use-rule"),

    # --- Slices.

    # A slice works on the slots it selects (and shifts the later ones), never on a copy
    # of the whole slot table: with an address space that has no room for such a copy,
    # slice reads, deletions and assignments of a TrieVector of 2 * 10^6 slots still work
    # (the cap only on the plain build, see conftest).
    case("""
        import resource
        root = vt.PathTrie()
        node = root.get_path_trie(3)
        tv = vt.TrieVector([node])
        tv.resize(2_000_000, root)
        if not SANITIZED:
            with open("/proc/self/status") as f:
                size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) << 10
            resource.setrlimit(resource.RLIMIT_AS, (size + (24 << 20), resource.RLIM_INFINITY))
        part = tv[0:16]
        print(len(part), part[0].character, part[1].character)
        del tv[-1:]
        tv.append(node)
        tv[5:6] = [node]
        print(len(tv), tv[5].character, tv[-1].character, tv[6].character)
        print([x.character for x in tv[::500_000]], [x.character for x in tv[-1:-3:-1]])
        del tv[1:3]
        del tv[::700_000]
        print(len(tv), tv[2].character, tv[-1].character)
        """, r"16 3 -1\n2000000 3 3 -1\n\[3, -1, -1, -1\] \[3, -1\]\n1999995 3 3\n",
         id="slice-works-on-its-own-slots"),
    # Slice bounds beyond the range of an index clamp as in a list, in every vector class;
    # a slice the interpreter refuses raises its own error, a bound's own exception among
    # them, and changes nothing.
    case("""
        class Stop(Exception):
            pass
        class One:
            def __index__(self):
                return 1
        class Refusing:
            def __index__(self):
                raise Stop("from __index__")
        r = vt.PathTrie()
        HUGE = 10**20
        for cls, items, item in ((vt.TrieVector, [r, r.get_path_trie(2)], r), (vt.DoubleVector, [1.0, 2.0], 5.0),
                                 (vt.IntVector3, [[[1]], [[2]]], [[5]])):
            plain = (lambda v: [x.character for x in v]) if cls is vt.TrieVector else list
            v = cls(items); del v[-HUGE:]; deleted = plain(v)
            v = cls(items); read = plain(v[HUGE:]), plain(v[:HUGE]), plain(v[::-HUGE]), plain(v[One():])
            v = cls(items); v[-HUGE:] = [item]; front = plain(v)
            v = cls(items); v[HUGE:] = [item]; back = plain(v)
            print(deleted, read, front, back)
            v = cls(items)
            expect(ValueError, lambda: v.__delitem__(slice(None, None, 0)))
            expect(TypeError, lambda: v["a":])
            expect(Stop, lambda: v.__setitem__(slice(Refusing(), None), [item]))
            print(plain(v))
        """, r"\[\] \(\[\], \[-1, 2\], \[2\], \[2\]\) \[-1\] \[-1, 2, -1\]\n"
             r"ValueError: slice step cannot be zero\n"
             r"TypeError: slice indices must be integers or None or have an __index__ method\n"
             r"Stop: from __index__\n\[-1, 2\]\n"
             r"\[\] \(\[\], \[1\.0, 2\.0\], \[2\.0\], \[2\.0\]\) \[5\.0\] \[1\.0, 2\.0, 5\.0\]\n"
             r"ValueError: slice step cannot be zero\n"
             r"TypeError: slice indices must be integers or None or have an __index__ method\n"
             r"Stop: from __index__\n\[1\.0, 2\.0\]\n"
             r"\[\] \(\[\], \[\(\(1,\),\), \(\(2,\),\)\], \[\(\(2,\),\)\], \[\(\(2,\),\)\]\) "
             r"\[\(\(5,\),\)\] \[\(\(1,\),\), \(\(2,\),\), \(\(5,\),\)\]\n"
             r"ValueError: slice step cannot be zero\n"
             r"TypeError: slice indices must be integers or None or have an __index__ method\n"
             r"Stop: from __index__\n\[\(\(1,\),\), \(\(2,\),\)\]\n",
         id="slice-bounds-clamp-as-in-a-list"),

    # A vector given into a slice of itself, or of a view of it (a member container), is
    # read whole before anything changes, as a list's right-hand side is.
    case("""
        v = vt.DoubleVector([1, 2, 3, 4]); v[::-1] = v
        i = vt.IntVector([1, 2, 3]); i[1:2] = i
        s = vt.StringVector(["a", "b", "c"]); s[1:1] = s
        w = vt.VectorOfStructVectorInt([[1], [2], [3]]); w[:1] = w
        b = vt.BoolVector([True, False, False]); b[1:] = b
        d = vt.DoubleVector3([[[1.0]], [[2.0]]]); d[2:] = d; del d[::3]
        h = vt.HotWordsScorer({}, ["x", "y", "z"]); h.char_list[::-1] = h.char_list
        p = vt.Pair(); p.second = vt.IntVector([1, 2]); p.second[:0] = p.second
        print(list(v), list(i), list(s), list(w))
        print(list(b), list(d), list(h.char_list), list(p.second))
        """, r"\[4\.0, 3\.0, 2\.0, 1\.0\] \[1, 1, 2, 3, 3\] \['a', 'a', 'b', 'c', 'b', 'c'\] "
             r"\[\(1,\), \(2,\), \(3,\), \(2,\), \(3,\)\]\n"
             r"\[True, True, False, False\] \[\(\(2\.0,\),\), \(\(1\.0,\),\)\] \['z', 'y', 'x'\] \[1, 2, 1, 2\]\n",
         id="slice-reads-a-vector-given-into-itself-whole"),

    # Iterator objects of destroyed containers stay refused while new containers take the
    # freed addresses: iterated ones, reshaped ones and ones never iterated (such as slices
    # made and dropped in a loop).
    case("""
        olds = []
        for _ in range(200):
            v = vt.DoubleVector([1.0, 2.0]); olds.append(v.begin()); del v
            t = vt.TrieVector([None, None])[0:1]; olds.append(t.begin()); del t
        news = [vt.DoubleVector([3.0]) for _ in range(400)] + [vt.TrieVector([None])[0:1] for _ in range(400)]
        fresh = [n.begin() for n in news[::2]]
        for n in news[1::2]:
            n.append(n[0])
        refused = 0
        for it in olds:
            try:
                it.value()
            except RuntimeError:
                refused += 1
        print(refused, sum(it.value() in (3.0, None) for it in fresh))
        """, r"400 400\n", id="iterators-of-destroyed-containers-after-address-reuse"),

    # --- The runtime, the call frame's end and module initialisation.

    # Daemon threads inside calls at interpreter exit: each waits for the interpreter lock in
    # an argument's conversion (a generator that sleeps; some have destroyed a pinned
    # argument meanwhile, so their frame holds a deferred destroy), and the interpreter ends
    # them while it finishes. A module wiped at the end sleeps, so they wake then. Their call
    # frames unwind without the lock and must leave Python alone. Several interpreters, since
    # the end of each is timed.
    case("""
        import subprocess, sys
        child = '''if True:
            import sys, threading, time, types
            import vantrel as vt
            P, L = [[[0.0, -1.0]] * 4], [[[2, 3]] * 4]
            entered = threading.Semaphore(0)
            def work(destroy):
                root = vt.PathTrie()
                while True:
                    roots = vt.TrieVector([root])
                    def flags():
                        if destroy:
                            roots.__swig_destroy__(roots)
                        time.sleep(0.2)
                        yield True
                    entered.release()
                    try:
                        vt.ctc_beam_search_decoder_batch(P, L, roots, flags(), 4, 1)
                    except ValueError:
                        pass
            class Linger:
                def __init__(self):
                    self.sleep = time.sleep
                def __del__(self):
                    self.sleep(0.4)
            sys.modules["linger"] = types.ModuleType("linger")
            sys.modules["linger"].linger = Linger()
            for n in range(8):
                threading.Thread(target=work, args=(n % 2 == 1,), daemon=True).start()
            for n in range(8):
                entered.acquire()
            time.sleep(0.05)
            print("exiting")
        '''
        runs = [subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=90)
                for _ in range(4)]
        print([run.returncode for run in runs], sorted({run.stdout for run in runs}))
        for run in runs:
            if run.returncode or run.stderr:  # a sanitizer's report may lose the race to the exit
                print(run.stderr[-2000:])
        """, r"\[0, 0, 0, 0\] \['exiting\\n'\]\n", id="exit-with-daemon-threads-in-calls"),

    # A second interpreter cannot import the module, and trying leaves the main one working.
    case("""
        import sys
        try:
            import _xxsubinterpreters as subinterpreters
        except ImportError:
            import _interpreters as subinterpreters
        def in_subinterpreter(code):
            sub = subinterpreters.create()
            try:
                subinterpreters.run_string(sub, code)
            finally:
                subinterpreters.destroy(sub)
        for code in ("print(list(vt.DoubleVector([1.0])), flush=True)",
                     "print(vt.TrieVector([vt.PathTrie()]).size(), flush=True)"):
            in_subinterpreter("try:\\n    import vantrel as vt\\n    " + code +
                              "\\nexcept ImportError as e:\\n    print('ImportError:', e, flush=True)\\n")
            print(list(vt.DoubleVector([1.0])), len(vt.TrieVector([vt.PathTrie()])), decode(vt.PathTrie())[0])
            sys.stdout.flush()
        """, (r"ImportError: vantrel can only be imported by the main interpreter[^\n]*\n"
              r"\[1\.0\] 1 \(0\.0, \(2, 3\)\)\n") * 2, id="second-interpreter"),

    # A Python class that borrows the runtime type's qualified name (with the runtime
    # object's size, too) is no runtime object: not appended to a chain, not attached, not
    # equal to one. The root stays usable.
    case("""
        class SwigPyObject:
            pass
        class Sized:
            __slots__ = tuple("abcdef")
        Sized.__name__ = Sized.__qualname__ = "SwigPyObject"
        for cls in (SwigPyObject, Sized):
            cls.__module__ = "swig_runtime_data5"
        root = vt.PathTrie()
        for fake in (SwigPyObject(), Sized()):
            if isinstance(fake, Sized):
                for name in Sized.__slots__:
                    setattr(fake, name, root.this)
            attempt(lambda: root.this.append(fake))
            attempt(lambda: _vantrel.PathTrie_swiginit(root, fake))
            print(root.this == fake, fake == root.this, root.this != fake, root.this.next())
            print(decode(root)[0], root.this == vt.PathTrie().this, root.this == root.this)
        """, (r"TypeError: Attempt to append a non SwigPyObject\n" * 2 + r"False False True None\n"
              r"\(0\.0, \(2, 3\)\) False True\n") * 2, id="class-borrowing-the-runtime-type-name"),

    # --- Batches whose worker threads cannot start.

    # Nothing was decoded: node objects read before stay valid, and every stream goes on
    # exactly as a twin that never was in the batch. The limit on a user's processes
    # (threads count) stops the pool after a few workers; as root the child first becomes
    # a user without other processes, since root is not held to it.
    case("""
        import os, resource
        def state(root):
            nodes, rows = vt.TrieVector(), []
            root.iterate_to_vec_only(nodes)
            for node in nodes:
                path = vt.IntVector()
                node.get_path_vec(path)
                rows.append((list(path), node.log_prob_b_prev, node.log_prob_nb_prev, node.log_prob_b_cur,
                             node.log_prob_nb_cur, node.score))
            return rows
        n = 8
        probs = [[[-0.1, -2.5], [-0.7, -0.9], [-0.2, -1.8]]] * n
        labels = [[[2 + i % 7, 0], [0, 3 + i % 6], [4, 2 + i % 7]] for i in range(n)]
        roots, twins = [vt.PathTrie() for _ in range(n)], [vt.PathTrie() for _ in range(n)]
        for i in range(n):
            for r in (roots[i], twins[i]):
                vt.ctc_beam_search_decoder(probs[i], labels[i], r, True, 4)
        child = roots[0].get_path_trie(2)
        twins[0].get_path_trie(2)
        if os.getuid() == 0:
            os.setuid(54321)
        resource.setrlimit(resource.RLIMIT_NPROC, (4, 4))
        expect(RuntimeError, lambda: vt.ctc_beam_search_decoder_batch(
            probs, labels, vt.TrieVector(roots), [i % 2 == 1 for i in range(n)], 4, n))
        print(child.character, child.parent.character, roots[0].get_path_trie(2).this == child.this)
        def goes_on_alike(i):
            before = state(roots[i]) == state(twins[i])
            nexts = [vt.ctc_beam_search_decoder(probs[i], labels[i], r, False, 4) for r in (roots[i], twins[i])]
            return before and nexts[0] == nexts[1] and state(roots[i]) == state(twins[i])
        print([i for i in range(n) if not goes_on_alike(i)])
        """, r"RuntimeError: ctc_beam_search_decoder_batch: the worker threads could not start "
             r"\([^\n]*\); no stream was decoded\n"
             r"2 -1 True\n\[\]\n", id="batch-whose-workers-cannot-start"),

    # An iterable argument is read once per call, whatever its kind: a frame source whose
    # __iter__ drains a queue, at any depth, through entries with several forms that each
    # check it, and a dict whose items() is such a source, give what lists give.
    case("""
        import queue
        class Source:
            made = []
            def __init__(self, items):
                self.q, self.iters = queue.Queue(), 0
                for item in items:
                    self.q.put(item)
                Source.made.append(self)
            def __iter__(self):
                self.iters += 1
                while not self.q.empty():
                    yield self.q.get()
        class Words(dict):
            def items(self):
                return Source(list(dict.items(self)))
        def nested(rows):
            return Source([Source(row) for row in rows])
        P3, L3 = [[-0.1, -2.5], [-1.2, -0.3], [-0.2, -1.9]], [[2, 3], [3, 0], [2, 1]]
        labels = ["_", " ", "a", "b", "c"]
        plain = lambda v: [plain(x) for x in v] if hasattr(v, "__len__") and not isinstance(v, str) else v
        for name, make in (("list", list), ("source", Source), ("nested", nested)):
            flat = list if make is list else Source
            print(name,
                  vt.map_sent(flat([2, 3, 4]), labels),
                  vt.map_batch(make([[2, 3], [4]]), labels, 1),
                  vt.ctc_beam_search_decoder(make(P3), make(L3), vt.PathTrie(), True, 4)[0],
                  batch(flat([make(P3)]), [make(L3)], flat([True]), 4, 1)[0][0],
                  plain(vt.DoubleVector(flat([1.0, 2.0]))),
                  plain(vt.VectorOfStructVectorInt(make([[1], [2, 3]]))),
                  plain(vt.DoubleVector3([make([[0.5]])])),
                  sorted(vt.HotWordsMap(Words(ab=1.0, c=2.0)).items()),
                  sorted(vt.HotWordsScorer(Words(ab=1.0), labels).hotwords_dict.items()))
        print(sorted({s.iters for s in Source.made}))
        """, r"(?:(?:list|source|nested) abc \('ab', 'c'\) \(-1\.5\d*, \(2, 3, 2\)\) \(-1\.5\d*, \(2, 3, 2\)\) "
             r"\[1\.0, 2\.0\] \[\[1\], \[2, 3\]\] \[\[\[0\.5\]\]\] \[\('ab', 1\.0\), \('c', 2\.0\)\] "
             r"\[\('ab', 1\.0\)\]\n){3}\[1\]\n", id="iterable-argument-read-once"),

    # --- A caller's exceptions: an exception raised by the caller's own code that a conversion
    # runs (a generator's body, __iter__, __next__, __len__, __getitem__, a dict's items())
    # leaves the call as itself, the same object with its traceback and without a cause or
    # context added, as list() would let it. A value of the wrong kind still gets the TypeError.

    # Generators read by the conversion, at every depth and through every entry that takes a
    # sequence: each line gives the exceptions that came back as themselves.
    case("""
        class Stop(KeyboardInterrupt):
            pass
        def rows(items, error):
            yield from items
            raise error
        def kept(call, error):
            try:
                call(error)
            except BaseException as e:
                tb = e.__traceback__
                while tb.tb_next:
                    tb = tb.tb_next
                same = e is error and e.__cause__ is None and e.__context__ is None
                return type(e).__name__ if same and tb.tb_frame.f_code.co_name == "rows" else repr(e)
            return "no error"
        root = vt.PathTrie()
        v = vt.DoubleVector([1.0, 2.0])
        calls = {
            "decoder probs": lambda e: vt.ctc_beam_search_decoder(rows(P[:1], e), L, root, True, 4),
            "decoder ids": lambda e: vt.ctc_beam_search_decoder(P, rows(L[:1], e), root, True, 4),
            "decoder frame": lambda e: vt.ctc_beam_search_decoder([P[0], rows([0.0], e)], L, root, True, 4),
            "decoder labels": lambda e: vt.ctc_beam_search_decoder(P, ([2], rows([], e)), root, True, 4, 0, -1),
            "batch probs": lambda e: batch([rows(P[:1], e)], [L], [True], 4, 1),
            "batch ids": lambda e: batch([P], rows([], e), [True], 4, 1),
            "batch frame": lambda e: batch([P], [[L[0], rows([3], e)]], [True], 4, 1),
            "batch flags": lambda e: batch([P], [L], rows([], e), 4, 1),
            "TrieVector": lambda e: vt.TrieVector(rows([root], e)),
            "map_sent ids": lambda e: vt.map_sent(rows([2], e), "_ ab"),
            "map_sent alphabet": lambda e: vt.map_sent([2], rows("_ ", e), True),
            "map_batch": lambda e: vt.map_batch([[2], rows([3], e)], "_ ab", 1),
            "DoubleVector": lambda e: vt.DoubleVector(rows([1.0], e)),
            "FloatVector": lambda e: vt.FloatVector(rows([], e)),
            "IntVector": lambda e: vt.IntVector(rows([1], e)),
            "BoolVector": lambda e: vt.BoolVector(rows([True], e)),
            "StringVector": lambda e: vt.StringVector(rows(["a"], e)),
            "frames": lambda e: vt.VectorOfStructVectorDouble([[0.5], rows([1.0], e)]),
            "labels": lambda e: vt.VectorOfStructVectorInt(rows([[1]], e)),
            "DoubleVector3": lambda e: vt.DoubleVector3([[rows([0.0], e)]]),
            "IntVector3": lambda e: vt.IntVector3(rows([[[1]]], e)),
            "Pair": lambda e: vt.Pair(0.5, rows([1], e)),
            "PairFloatVectorVector": lambda e: vt.PairFloatVectorVector([(0.5, rows([1], e))]),
            "PairDoubleVectorVector": lambda e: vt.PairDoubleVectorVector(rows([(0.5, [1])], e)),
            "PairDoubleVectorVector2": lambda e: vt.PairDoubleVectorVector2([[(0.5, rows([], e))]]),
            "HotWordsScorer": lambda e: vt.HotWordsScorer({"ab": 1.0}, rows(["_"], e)),
            "slice": lambda e: v.__setitem__(slice(0, 1), rows([5.0], e)),
            "append": lambda e: vt.VectorOfStructVectorDouble().append(rows([1.0], e)),
        }
        for name, call in calls.items():
            errors = (Stop(), OSError(5, "frame source failed"), TypeError("the generator's own"), SystemExit(2))
            print(name + ":", *[kept(call, error) for error in errors])
        print(vt.map_sent([2, 3], "_ ab"), list(v))
        """, r"(?:[a-zA-Z_ 23]+: Stop OSError TypeError SystemExit\n){28}ab \[1\.0, 2\.0\]\n",
        id="caller-exception-from-generator"),
    # Iterables that the overload check reads (the conversion takes what it read), __iter__
    # itself, a pair read by __len__ and __getitem__, a dict subclass's items(). Values of the
    # wrong kind, whose __index__ or __float__ (which would raise) the conversion never calls,
    # get the TypeError of the overload or of the argument.
    case("""
        class Stop(KeyboardInterrupt):
            pass
        class Rows:
            # Gives the items, then raises.
            def __init__(self, items, error):
                self.items, self.error = items, error
            def __iter__(self):
                yield from self.items
                raise self.error
        class NoIter:
            def __init__(self, error):
                self.error = error
            def __iter__(self):
                raise self.error
        class Two:
            # A sequence of two read by __len__ and __getitem__; `fails` names the one that raises.
            def __init__(self, items, error, fails):
                self.items, self.error, self.fails = items, error, fails
            def __len__(self):
                if self.fails == "len":
                    raise self.error
                return 2
            def __getitem__(self, i):
                if self.fails == "item" and i == 1:
                    raise self.error
                return self.items[i]
        class Items(dict):
            # items() raises ("call"), gives pairs and then raises ("read"), or gives a pair
            # whose __len__ raises ("pair").
            def __init__(self, error, how):
                super().__init__(ab=1.0)
                self.error, self.how = error, how
            def items(self):
                if self.how == "call":
                    raise self.error
                if self.how == "pair":
                    return [Two(("ab", 1.0), self.error, "len")]
                def pairs():
                    yield ("ab", 1.0)
                    raise self.error
                return pairs()
        def kept(call, error):
            try:
                call(error)
            except BaseException as e:
                return type(e).__name__ if e is error and e.__cause__ is None and e.__context__ is None else repr(e)
            return "no error"
        alphabet = ["_", " ", "a", "b"]
        calls = {
            "decoder probs": lambda e: vt.ctc_beam_search_decoder(Rows(P, e), L, vt.PathTrie(), True, 4),
            "decoder frame": lambda e: vt.ctc_beam_search_decoder(P, [[2], Rows([3], e)], vt.PathTrie(), True, 4),
            "batch flags": lambda e: batch([P], [L], Rows([True], e), 4, 1),
            "map_sent": lambda e: vt.map_sent(Rows([2], e), alphabet),
            "TrieVector": lambda e: vt.TrieVector(Rows([vt.PathTrie()], e)),
            "DoubleVector3": lambda e: vt.DoubleVector3(Rows([[[0.5]]], e)),
            "pairs": lambda e: vt.PairDoubleVectorVector(Rows([(0.5, [1])], e)),
            "iter": lambda e: vt.map_sent(NoIter(e), alphabet),
            "iter nested": lambda e: vt.ctc_beam_search_decoder([P[0], NoIter(e)], L, vt.PathTrie(), True, 4),
            "Pair len": lambda e: vt.PairFloatVectorVector([Two((0.5, [1]), e, "len")]),
            "Pair item": lambda e: vt.Pair(Two((0.5, [1]), e, "item")),
            "pair len": lambda e: vt.PairDoubleVectorVector([Two((0.5, [1]), e, "len")]),
            "pair item": lambda e: vt.PairDoubleVectorVector([(0.5, [1]), Two((0.5, [1]), e, "item")]),
            "dict items": lambda e: vt.HotWordsScorer(Items(e, "call"), alphabet),
            "dict items read": lambda e: vt.HotWordsMap(Items(e, "read")),
            "dict item pair": lambda e: vt.HotWordsScorer(Items(e, "pair"), alphabet),
        }
        for name, call in calls.items():
            print(name + ":", *[kept(call, error) for error in (Stop(), OSError(5, "read failed"), ValueError("own"))])
        class Number:
            def __index__(self):
                raise Stop()
            def __float__(self):
                raise Stop()
        class ItemsOnly:
            def __getitem__(self, i):
                raise Stop()
        class NotIterable(list):
            __iter__ = None
        def bad(items):
            yield from items
        for call in (lambda: vt.map_sent(5, alphabet),
                     lambda: vt.map_sent(bad([2, "x"]), alphabet),
                     lambda: vt.ctc_beam_search_decoder(bad([[0.0], [Number()]]), L, vt.PathTrie(), True, 4),
                     lambda: vt.IntVector(bad([Number()])),
                     lambda: vt.map_batch([[2], NotIterable([3])], alphabet, 1),
                     lambda: vt.PairDoubleVectorVector([ItemsOnly()]),
                     lambda: vt.HotWordsScorer({"ab": Number()}, alphabet)):
            attempt(call)
        """, r"(?:[a-zA-Z_ 0-9]+: Stop OSError ValueError\n){16}"
             + type_error("map_sent") * 2 + type_error("ctc_beam_search_decoder") + type_error("new_IntVector")
             + type_error("map_batch")
             + type_error("new_PairDoubleVectorVector") + type_error("new_HotWordsScorer"),
        id="caller-exception-from-protocol-methods"),
    # A decode whose arguments raised changes nothing: the tree goes on as one that never
    # saw the call, its node objects stay valid, and the call keeps no reference to its
    # arguments or to the exception (also when the overload check read the iterable).
    case("""
        import gc, sys, weakref
        class Stop(KeyboardInterrupt):
            pass
        class Rows:
            def __init__(self, items, error):
                self.items, self.error = items, error
            def __iter__(self):
                yield from self.items
                raise self.error
        def rows(items, error):
            yield from items
            raise error
        root, same = vt.PathTrie(), vt.PathTrie()
        for r in (root, same):
            vt.ctc_beam_search_decoder(P, L, r, True, 4)
        nodes = vt.TrieVector()
        root.iterate_to_vec_only(nodes)
        node = next(n for n in nodes if n.character >= 0)
        character = node.character
        probs, labels, roots = [[0.0], [-0.5]], [[3], [2]], vt.TrieVector([root])
        calls = (lambda e: vt.ctc_beam_search_decoder(rows(probs[:1], e), labels, root, False, 4),
                 lambda e: vt.ctc_beam_search_decoder(probs, [labels[0], rows([], e)], root, False, 4),
                 lambda e: vt.ctc_beam_search_decoder(Rows(probs, e), labels, root, False, 4),
                 lambda e: vt.ctc_beam_search_decoder_batch([probs], [labels], roots, rows([False], e), 4, 1),
                 lambda e: vt.ctc_beam_search_decoder_batch(Rows([probs], e), [labels], roots, [False], 4, 1))
        held = (root, node, roots, probs, labels, probs[0], labels[0])
        before = [sys.getrefcount(x) for x in held]
        refs, same_object = [], 0
        for n in range(100):
            for call in calls:
                error = Stop(n)
                refs.append(weakref.ref(error))
                try:
                    call(error)
                except BaseException as e:
                    same_object += e is error
                del error
        gc.collect()
        after = [sys.getrefcount(x) for x in held]
        print(same_object, before == after or (before, after), sum(r() is not None for r in refs))
        print(node.character == character, vt.ctc_beam_search_decoder(probs, labels, root, False, 4)
              == vt.ctc_beam_search_decoder(probs, labels, same, False, 4))
        """, r"500 True 0\nTrue True\n", id="caller-exception-leaves-call-unchanged"),
    # A streaming loop reading frames from a generator stops on a real Ctrl-C (SIGINT sent by
    # the generator itself, or by a timer while it waits for a frame), on sys.exit from a
    # SIGTERM handler, and with the frame source's own OSError; the tree then goes on. The
    # signals go to the main thread: one sent to the process may reach the timer's thread,
    # which leaves the main thread's wait running. The wait outlasts the run's limit, so
    # only the signal ends it.
    case("""
        import os, signal, sys, threading, time
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(3))
        main = threading.main_thread().ident
        def now(sig):
            signal.pthread_kill(main, sig)
        def later(sig):
            threading.Timer(0.2, signal.pthread_kill, (main, sig)).start()
        def frames(send, sig):
            yield P[0]
            send(sig)
            time.sleep(3600)  # waiting for the next frame
            yield P[1]
        def from_pipe():
            r, w = os.pipe()
            os.write(w, b"\\0")
            os.close(w)
            os.read(r, 1)
            yield P[0]
            os.close(r)
            os.read(r, 1)  # the source is gone
            yield P[1]
        root, same = vt.PathTrie(), vt.PathTrie()
        for r in (root, same):
            vt.ctc_beam_search_decoder(P, L, r, True, 4)
        cases = [lambda send=send, sig=sig: frames(send, sig)
                 for send in (now, later) for sig in (signal.SIGINT, signal.SIGTERM)]
        for make in cases + [from_pipe]:
            try:
                vt.ctc_beam_search_decoder(make(), L, root, False, 4)
            except (KeyboardInterrupt, SystemExit, OSError) as e:
                names = []
                tb = e.__traceback__
                while tb:
                    names.append(tb.tb_frame.f_code.co_name)
                    tb = tb.tb_next
                print(type(e).__name__, getattr(e, "code", None) or getattr(e, "errno", None),
                      "frames" in names or "from_pipe" in names)
        print(vt.ctc_beam_search_decoder(P, L, root, False, 4) == vt.ctc_beam_search_decoder(P, L, same, False, 4))
        """, r"KeyboardInterrupt None True\nSystemExit 3 True\n" * 2 + r"OSError 9 True\nTrue\n",
        id="caller-exception-stops-streaming-loop"),

    # --- Greenlets, fork and threads ended at exit.

    # Greenlets whose decodes switch away once they hold their tree (at the conversion's
    # lookup of the root), with calls of other greenlets in between: each decode finishes
    # soundly and holds its own tree alone, whether its greenlet was started by Python code or by C
    # callables alone (no Python frame of its own yet). A decode suspended in a greenlet
    # that is killed or collected lets its tree go: it decodes, and dropping its root
    # destroys it.
    case(SWITCHING + textwrap.dedent("""
        import functools, gc
        main = getcurrent()
        P3, L3 = [[0.0, -1.0]] * 3, [[2, 3]] * 3
        expected = vt.ctc_beam_search_decoder(P3, L3, vt.PathTrie(), True, 4)
        class Parked:
            # A root whose second `this` lookup (the overload check made the first) switches away.
            def __init__(self, root):
                self.root, self.lookups = root, 0
            @property
            def this(self):
                self.lookups += 1
                if self.lookups == 2:
                    switch(main)
                return self.root.this
        def run(root):
            try:
                return vt.ctc_beam_search_decoder(P3, L3, Parked(root), True, 4)
            except Exception as e:
                return type(e).__name__
        def started(root, by_c):
            g = greenlet(functools.partial(_vantrel.ctc_beam_search_decoder, P3, L3, Parked(root), True, 4) if by_c
                         else functools.partial(run, root))
            switch(g)
            return g
        ra, rb, rc = vt.PathTrie(), vt.PathTrie(), vt.PathTrie()
        ga, gb = started(ra, False), started(rb, True)
        gc_ = started(rc, True)
        print(ra.score == vt.PathTrie().score, decode(vt.PathTrie())[0], list(vt.DoubleVector([1.0])))
        attempt(lambda: decode(ra)[0])
        print(switch(gb) == expected, switch(ga) == expected, switch(gc_) == expected)
        print(decode(ra)[0][1], decode(rb)[0][1], decode(rc)[0][1])
        for end in ("kill", "collect"):
            root = vt.PathTrie()
            slots = vt.TrieVector([root])
            g = started(root, False)
            attempt(lambda: decode(root)[0])
            if end == "kill":
                switch(g, throw=True)
            else:
                del g
                cleared()
                gc.collect()
            print(decode(root)[0], slots[0] is not None)
            del root
            gc.collect()
            print(slots[0])
        """), r"True \(0\.0, \(2, 3\)\) \[1\.0\]\n"
             r"ValueError: ctc_beam_search_decoder: the tree is in use by a running call[^\n]*\n"
             r"True True True\n\(2, 3\) \(2, 3\) \(2, 3\)\n"
             + (r"ValueError: ctc_beam_search_decoder: the tree is in use by a running call[^\n]*\n"
                r"\(0\.0, \(2, 3\)\) True\nNone\n") * 2, id="greenlets-inside-calls"),

    # Greenlets switched at random inside decodes (their frame sources switch to any other
    # greenlet), making calls of their own inside and between them: every decode gives the
    # result of a plain one.
    case(SWITCHING + textwrap.dedent("""
        import functools, random
        main = getcurrent()
        P6 = [[0.0, -1.0, -2.0]] * 6
        L6 = [[2, 3, 4], [3, 2, 4], [4, 3, 2], [2, 4, 3], [3, 4, 2], [2, 3, 4]]
        expected = vt.ctc_beam_search_decoder(P6, L6, vt.PathTrie(), True, 4)
        for seed in range(4):
            rng = random.Random(seed)
            workers, results = [], []
            def hop():
                others = [g for g in workers if not g.dead and g is not getcurrent()] + [main]
                target = rng.choice(others)
                if target is not getcurrent():
                    switch(target)
            def rows():
                for row in L6:
                    if rng.random() < 0.5:
                        hop()
                    if rng.random() < 0.3:
                        vt.PathTrie().score, vt.DoubleVector([1.0])
                    yield row
            def work():
                for _ in range(3):
                    root = vt.PathTrie()
                    results.append(vt.ctc_beam_search_decoder(P6, rows(), root, True, 4) == expected)
                    root.score
                    if rng.random() < 0.3:
                        hop()
            workers += [greenlet(work if n % 2 else functools.partial(work)) for n in range(6)]
            while not all(g.dead for g in workers):
                switch(rng.choice([g for g in workers if not g.dead]))
                vt.PathTrie().score
            print(len(results), all(results))
        """), r"(?:18 True\n){4}", id="greenlets-switched-at-random"),

    # Calls in flight cost the other calls nothing: with 10,000 greenlets parked inside
    # decodes (their frame sources switch to the hub, as a gevent socket read does), making
    # and dropping a PathTrie and a decode of an unrelated tree cost about what they cost
    # with 100, and so with 1,000 threads waiting inside decodes against 10. Ratios of
    # medians in one run. Greenlet's stack switching defeats the address sanitizer.
    pytest.param(textwrap.dedent("""
        import threading, time
        from greenlet import greenlet, getcurrent
        hub = getcurrent()
        P3, L3 = [[0.0, -1.0]] * 3, [[2, 3]] * 3
        def fresh(rows):
            return vt.ctc_beam_search_decoder(P3, rows, vt.PathTrie(), True, 4)
        expected = fresh(L3)
        ops = {"PathTrie": vt.PathTrie, "decode": lambda: fresh(L3)}
        def cost(op):
            samples = []
            for _ in range(201):
                start = time.perf_counter()
                for _ in range(5):
                    op()
                samples.append(time.perf_counter() - start)
            return sorted(samples)[100]
        def compare(name, few, many):
            print(name, "ok" if many <= 3 * few else f"{many / few:.1f}x dearer")
        def rows(wait=hub.switch):
            yield L3[0]
            wait()
            yield L3[1]
            yield L3[2]
        parked = []
        def park(n):
            for _ in range(n):
                parked.append(greenlet(lambda: fresh(rows())))
                parked[-1].switch()
        park(100)
        few = {name: cost(op) for name, op in ops.items()}
        park(9900)
        many = {name: cost(op) for name, op in ops.items()}
        for name in ops:
            compare(name, few[name], many[name])
        print(all(g.switch() == expected for g in parked))
        inside, go, threads, results = threading.Semaphore(0), threading.Event(), [], []
        def waiting():
            inside.release()
            go.wait()
        def wait_in(n):
            for _ in range(n):
                threads.append(threading.Thread(target=lambda: results.append(fresh(rows(waiting)) == expected)))
                threads[-1].start()
                inside.acquire()
        wait_in(10)
        few = cost(ops["PathTrie"])
        wait_in(990)
        compare("threads", few, cost(ops["PathTrie"]))
        go.set()
        for t in threads:
            t.join()
        print(len(results), all(results))
        """), r"PathTrie ok\ndecode ok\nTrue\nthreads ok\n1000 True\n", "",
        marks=pytest.mark.skipif(SANITIZED, reason="greenlet's stack switching draws false reports"),
        id="calls-in-flight-cost-nothing"),

    # os.fork() while another thread's call waits in Python code its conversion runs (a
    # scorer argument's "this"): in the child that call does not exist, so its root's tree
    # decodes, and dropping the root (held through "this" alone) destroys it.
    case("""
        import os, threading
        class Holder:
            def __init__(self, root):
                self.root = root
            @property
            def this(self):
                return self.root.this
        class Waiting:
            @property
            def this(self):
                waiting.set()
                go.wait()
                return None
        root = vt.PathTrie()
        slots, holder = vt.TrieVector([root]), Holder(root)
        waiting, go = threading.Event(), threading.Event()
        def work():
            attempt(lambda: vt.ctc_beam_search_decoder(P, L, holder, True, 4, 0, -1, 0.999, Waiting()))
        worker = threading.Thread(target=work)
        worker.start()
        waiting.wait()
        pid = os.fork()
        if pid == 0:
            attempt(lambda: decode(root)[0])
            del root
            holder.root = None
            print(slots[0], flush=True)
            os._exit(0)
        os.waitpid(pid, 0)
        go.set()
        worker.join()
        print(decode(root)[0], slots[0] is not None)
        """, r"\(0\.0, \(2, 3\)\)\nNone\nTypeError: [^\n]*'ctc_beam_search_decoder'[^\n]*\n\(0\.0, \(2, 3\)\) True\n",
         id="fork-while-another-thread-is-in-a-call"),

    # Daemon threads stepping through a TrieVector at interpreter exit, where a collection
    # inside the step runs a finaliser that sleeps: the interpreter ends them inside the
    # step, and that unwinding must pass through the binding. Many interpreters, since
    # each exit is a race.
    case("""
        import subprocess, sys
        child = '''if True:
            import gc, sys, threading, time, types
            import vantrel as vt
            class Linger:
                # Garbage in a cycle whose finaliser leaves more of it and sleeps.
                def __init__(self):
                    self.me = self
                def __del__(self, sleep=time.sleep, main=threading.main_thread()):
                    Linger()
                    if threading.current_thread() is not main:
                        sleep(0.01)
            class Slow:
                def __del__(self, sleep=time.sleep):
                    sleep(0.2)
            root = vt.PathTrie()
            tv = vt.TrieVector([root] * 100000)
            entered = threading.Semaphore(0)
            def walk():
                entered.release()
                while True:
                    for n in tv:
                        pass
            for _ in range(4):
                threading.Thread(target=walk, daemon=True).start()
            for _ in range(4):
                entered.acquire()
            gc.set_threshold(1)
            Linger()
            time.sleep(0.05)
            sys.modules["slow"] = types.ModuleType("slow")
            sys.modules["slow"].slow = Slow()
            print("exiting")
        '''
        runs = []
        for wave in range(2):
            children = [subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True) for _ in range(8)]
            runs += [(child.communicate(timeout=90), child.returncode) for child in children]
        print([code for _, code in runs], sorted({out for (out, _), _ in runs}))
        for (_, err), code in runs:
            if code or err:
                print(err[-2000:])
        """, r"\[(?:0, ){15}0\] \['exiting\\n'\]\n", id="exit-inside-an-iterator-step"),
]


# Far above any case's run time, also under the sanitizers with every core busy with other
# work (the slowest, whose interpreters exit with threads running, take a few seconds
# alone); a case's own waits for its children stay below it.
HANG = 120


@pytest.mark.parametrize("code, expected, stderr", CASES)
def test_misuse_ends_in_a_python_error(code, expected, stderr):
    # Python objects from the system allocator, so that the sanitizers also see a Python
    # object used after it was freed (the interpreter's own allocator reuses its blocks
    # unseen).
    try:
        result = run_python(PRELUDE + textwrap.dedent(code), timeout=HANG, PYTHONMALLOC="malloc")
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"still running after {HANG} s (killed); output so far:\n{e.stdout or ''}")
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(expected, result.stdout), result.stdout
    if stderr:
        assert re.search(stderr, result.stderr), result.stderr
    else:
        assert result.stderr == ""
