"""Module functions: the two decoders, the mappers and the pair comparators."""
import math
import random
import re
import textwrap

import numpy as np
import pytest

from conftest import CHAR_ARPA, WORD_ALPHABET, WORD_ARPA, Source, cap_address_space, labels_of, run_python

DECODER_LONG = ("ctc_beam_search_decoder(std::vector< std::vector< double,std::allocator< double > >,"
                "std::allocator< std::vector< double,std::allocator< double > > > > const &,"
                "std::vector< std::vector< int,std::allocator< int > >,std::allocator< std::vector< int,"
                "std::allocator< int > > > > const &,PathTrie &,bool const,size_t,int,int,double,Scorer *,"
                "HotWordsScorer *)")


def overload(entry):
    return re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                     "  Possible C/C++ prototypes are:\n")


def ctc_frames(text, alphabet=WORD_ALPHABET, p=0.7):
    """One frame per character followed by a blank frame; three candidates each."""
    probs, labels = [], []
    for label in labels_of(text, alphabet):
        other = 2 if label != 2 else 3
        probs += [[math.log(p), math.log(0.2), math.log(0.1 - 1e-9)],
                  [math.log(p), math.log(0.2), math.log(0.1 - 1e-9)]]
        labels += [[label, 0, other], [0, label, other]]
    return probs, labels


@pytest.fixture
def chunk():
    return ctc_frames("cat dog")


def decode(vt, probs, labels, *rest):
    return vt.ctc_beam_search_decoder(probs, labels, vt.PathTrie(), True, 4, *rest)


def test_default_arguments(vt, chunk):
    result = decode(vt, *chunk)
    assert result == decode(vt, *chunk, 0, -1, 0.999, None, None)
    assert vt.map_sent(result[0][1], WORD_ALPHABET) == "cat dog"
    assert all(type(score) is float and type(ids) is tuple for score, ids in result)
    assert [s for s, _ in result] == sorted((s for s, _ in result), reverse=True)


@pytest.mark.parametrize("form", ["lists", "tuples", "numpy", "containers", "rows"])
def test_same_result_from_every_input_form(vt, chunk, form):
    probs, labels = chunk
    if form == "tuples":
        probs, labels = tuple(map(tuple, probs)), tuple(map(tuple, labels))
    elif form == "numpy":
        probs, labels = np.array(probs).tolist(), np.array(labels, dtype=np.int32).tolist()
    elif form == "containers":
        probs, labels = vt.VectorOfStructVectorDouble(probs), vt.VectorOfStructVectorInt(labels)
    elif form == "rows":
        probs, labels = [vt.DoubleVector(r) for r in probs], [vt.IntVector(r) for r in labels]
    assert decode(vt, probs, labels) == decode(vt, *chunk)


def test_streaming_keeps_the_beam_in_the_root(vt):
    probs, labels = ctc_frames("cat dog")
    whole = vt.ctc_beam_search_decoder(probs, labels, vt.PathTrie(), True, 8)
    root = vt.PathTrie()
    for start in range(0, len(probs), 3):
        result = vt.ctc_beam_search_decoder(probs[start:start + 3], labels[start:start + 3],
                                            root, start == 0, 8)
    assert result == whole


# Every form a chunk may come in, each read once per call; a source's rows may be sources too.
CHUNK_FORMS = {
    "tuples": lambda rows: tuple(map(tuple, rows)),
    "generator": lambda rows: (list(r) for r in rows),
    "iterator rows": lambda rows: [iter(r) for r in rows],
    "source of sources": lambda rows: Source([Source(r) for r in rows]),
}


def random_frames(rng, frames, vocab=6):
    """Candidates most probable first, a third of the frames a confident blank."""
    probs, labels = [], []
    for _ in range(frames):
        ids = rng.sample(range(vocab), rng.randint(1, 4))
        weights = [50.0 if rng.random() < 0.3 and i == 0 else rng.random() + 0.01 for i in ids]
        order = sorted(range(len(ids)), key=lambda k: -weights[k])
        probs.append([math.log(weights[k] / sum(weights)) for k in order])
        labels.append([ids[k] for k in order])
    return probs, labels


def random_cuts(rng, frames):
    """Chunk bounds: empty chunks anywhere, the first and the last included."""
    cuts, at = [(0, 0)] if rng.random() < 0.5 else [], 0
    while at < frames:
        end = min(frames, at + rng.choice([0, 0, 1, 2, 3, 5, 8]))
        cuts.append((at, end))
        at = end
    return cuts + [(frames, frames)] * (rng.randint(0, 1) or not cuts)


@pytest.mark.parametrize("batch", [False, True], ids=["single", "batch"])
def test_random_chunkings_decode_alike_in_every_input_form(vt, batch):
    # A stream cut at random, empty chunks included, decodes to the same beams after every
    # chunk whatever form its chunks come in (the batch's outer sequences one-shot too).
    rng = random.Random(7)
    for _ in range(40):
        beam = rng.randint(1, 8)
        streams = [random_frames(rng, rng.randint(0, 30)) for _ in range(3 if batch else 1)]
        cuts = [random_cuts(rng, len(probs)) for probs, _ in streams]
        steps = max(map(len, cuts))
        cuts = [c + [(len(p), len(p))] * (steps - len(c)) for c, (p, _) in zip(cuts, streams)]

        def decode_all(form):
            roots, results = [vt.PathTrie() for _ in streams], []
            for k in range(steps):
                chunks = [(form(p[c[k][0]:c[k][1]]), form(l[c[k][0]:c[k][1]])) for (p, l), c in zip(streams, cuts)]
                if batch:
                    results.append(vt.ctc_beam_search_decoder_batch(
                        Source([p for p, _ in chunks]), (l for _, l in chunks), vt.TrieVector(roots),
                        [k == 0] * len(roots), beam, 2, 0, 1))
                else:
                    results.append(vt.ctc_beam_search_decoder(*chunks[0], roots[0], k == 0, beam, 0, 1))
            return results

        expected = decode_all(lambda rows: [list(r) for r in rows])
        for name, form in CHUNK_FORMS.items():
            assert decode_all(form) == expected, name


def test_batch_matches_single_decodes(vt):
    texts = ["cat", "dog", "a cab"]
    chunks = [ctc_frames(t) for t in texts]
    singles = [vt.ctc_beam_search_decoder(p, l, vt.PathTrie(), True, 4) for p, l in chunks]
    roots = [vt.PathTrie() for _ in texts]
    batch = vt.ctc_beam_search_decoder_batch([p for p, _ in chunks], [l for _, l in chunks],
                                             vt.TrieVector(roots), [True] * 3, 4, 2)
    assert batch == tuple(singles)
    # A TrieVector does not keep its roots alive: the caller does.
    roots3 = [vt.PathTrie() for _ in texts]
    batch3 = vt.ctc_beam_search_decoder_batch(vt.DoubleVector3([p for p, _ in chunks]),
                                              vt.IntVector3([l for _, l in chunks]), vt.TrieVector(roots3),
                                              vt.BoolVector([True] * 3), 4, 1)
    assert batch3 == batch
    assert vt.map_batch([b[0][1] for b in batch], WORD_ALPHABET, 2) == tuple(texts)


def test_batch_streams_kept_roots_like_single_streams(vt):
    # One TrieVector reused chunk after chunk while its roots' owners live.
    chunks = [ctc_frames(t) for t in ["cat dog", "bad cod"]]
    roots = [vt.PathTrie() for _ in chunks]
    trie_vector = vt.TrieVector(roots)
    for start in range(0, 14, 4):
        batch = vt.ctc_beam_search_decoder_batch([p[start:start + 4] for p, _ in chunks],
                                                 [l[start:start + 4] for _, l in chunks],
                                                 trie_vector, [start == 0] * 2, 8, 2)
    singles = tuple(vt.ctc_beam_search_decoder(p, l, vt.PathTrie(), True, 8) for p, l in chunks)
    assert batch == singles


# Each case runs in a fresh interpreter: following a freed root could take the
# test process down instead of failing one test.
FREED_ROOT_PRELUDE = """
import math
import _vantrel
import vantrel as vt
P = [[math.log(0.6), math.log(0.3), math.log(0.1)], [math.log(0.5), math.log(0.4), math.log(0.1)]] * 4
L = [[2, 0, 3], [0, 2, 3]] * 4
def batch(roots, n):
    return vt.ctc_beam_search_decoder_batch([P] * n, [L] * n, roots, [True] * n, 4, 2)
def single(root):
    return vt.ctc_beam_search_decoder(P, L, root, True, 4)
def refused(call):
    try:
        call()
    except ValueError as error:
        print(error)
    else:
        print("not refused")
"""
# A destroyed root leaves the TrieVector: its slots read None from then on.
BATCH_GONE = "root is None or has been destroyed (keep a reference to every PathTrie root while it is in a TrieVector)"


@pytest.mark.parametrize("code, output", [
    # The roots' only owners (the list's items) are released before the call.
    pytest.param("refused(lambda: batch(vt.TrieVector([vt.PathTrie() for _ in range(3)]), 3))",
                 "batch item 0: " + BATCH_GONE, id="batch-all-gone"),
    # Only the last root is gone; the refused call leaves the live streams untouched.
    pytest.param("""
     keep = [vt.PathTrie(), vt.PathTrie()]
     refused(lambda: batch(vt.TrieVector(keep + [vt.PathTrie()]), 3))
     print(batch(vt.TrieVector(keep), 2) == (single(vt.PathTrie()),) * 2)
     """, "batch item 2: " + BATCH_GONE + "\nTrue", id="batch-last-gone"),
    # Entries past the batch size are not read.
    pytest.param("""
     keep = vt.PathTrie()
     print(batch(vt.TrieVector([keep, vt.PathTrie()]), 1) == (single(vt.PathTrie()),))
     """, "True", id="batch-gone-past-size"),
    pytest.param("""
     root = vt.PathTrie()
     roots = vt.TrieVector([root])
     _vantrel.delete_PathTrie(root)
     refused(lambda: batch(roots, 1))
     """, "batch item 0: " + BATCH_GONE, id="batch-explicit-destroy"),
    # A live node that is not a root keeps the decoder's own refusal.
    pytest.param("""
     root = vt.PathTrie()
     root.get_path_trie(2)
     nodes = vt.TrieVector()
     root.iterate_to_vec_only(nodes)
     refused(lambda: batch(nodes, 2))
     """, "batch item 1: root has a parent: pass the root of a stream's tree", id="batch-live-child"),
    # A TrieVector does not keep its roots alive; a slot whose root was freed reads None,
    # and a proxy read before the root was freed is refused.
    pytest.param("""
     print(vt.TrieVector([vt.PathTrie()])[0])
     root = vt.PathTrie()
     view = vt.TrieVector([root])[0]
     del root
     refused(lambda: single(view))
     """, "None\nin method 'ctc_beam_search_decoder', argument 3: the PathTrie node no longer exists "
         "(a decode or remove() deleted nodes of its tree, or its root was destroyed, after this object was made)",
         id="single-borrowed-proxy"),
    # A borrowed proxy given ownership would free its root a second time: it cannot take it.
    pytest.param("""
     root = vt.PathTrie()
     view = vt.TrieVector([root])[0]
     refused(view.this.acquire)
     del root
     refused(lambda: _vantrel.delete_PathTrie(view))
     """, "the object cannot take ownership of its native object: it never owned it (a borrowed view), "
         "or it was destroyed or handed over\n"
         "in method 'delete_PathTrie', argument 1: the object does not own its native object (a borrowed view)",
         id="double-destroy"),
])
def test_freed_roots_are_refused(code, output):
    result = run_python(FREED_ROOT_PRELUDE + textwrap.dedent(code))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == output + "\n"


def test_batch_takes_roots_only_as_trie_vector(vt, chunk):
    probs, labels = chunk
    with pytest.raises(TypeError, match=overload("ctc_beam_search_decoder_batch")):
        vt.ctc_beam_search_decoder_batch([probs], [labels], [vt.PathTrie()], [True], 4, 1)


@pytest.mark.parametrize("args, message", [
    (lambda p, l, r: (p, l, r, True), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, l, r, 1, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, l, r, None, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, l, None, True, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, l, r, True, -1), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, [[2147483648]], r, True, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, [[1.0]], r, True, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: ([[10**400]], l, r, True, 4), overload("ctc_beam_search_decoder")),
    (lambda p, l, r: (p, l, r, True, 4, 0, -1, 0.999, None, None, None), re.escape(
        "ctc_beam_search_decoder expected at most 10 arguments, got 11\nAdditional information:\n")
     + overload("ctc_beam_search_decoder") + re.escape("    " + DECODER_LONG + "\n")),
    (lambda p, l, r: (None, l, r, True, 4), "^" + re.escape(
        "invalid null reference in method 'ctc_beam_search_decoder', argument 1 of type 'std::vector< "
        "std::vector< double,std::allocator< double > >,std::allocator< std::vector< double,"
        "std::allocator< double > > > > const &'") + "$"),
    (lambda p, l, r: ([None], l, r, True, 4), "^" + re.escape(
        "in method 'ctc_beam_search_decoder', argument 1 of type 'std::vector< std::vector< double,"
        "std::allocator< double > >,std::allocator< std::vector< double,std::allocator< double > > > > "
        "const &'") + "$"),
])
def test_decoder_argument_refusals(vt, chunk, args, message):
    with pytest.raises(TypeError, match=message):
        vt.ctc_beam_search_decoder(*args(*chunk, vt.PathTrie()))


def test_int_probabilities_are_doubles(vt):
    assert decode(vt, [[0]], [[2]]) == decode(vt, [[0.0]], [[2]])


@pytest.mark.parametrize("call, message", [
    (lambda vt, r: vt.ctc_beam_search_decoder([[0.0]], [[2]], r, True, 0), "beam_size"),
    (lambda vt, r: vt.ctc_beam_search_decoder([[]], [[]], r, True, 2), "no candidates"),
    (lambda vt, r: vt.ctc_beam_search_decoder([[0.0, -1.0]], [[2]], r, True, 2), "labels"),
    (lambda vt, r: vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[2]]], vt.TrieVector([r]), [True], 2, 0),
     "num_threads"),
    (lambda vt, r: vt.ctc_beam_search_decoder_batch([[[0.0]]] * 2, [[[2]]] * 2, vt.TrieVector([r, r]),
                                                    [True] * 2, 2, 1), "same root"),
    (lambda vt, r: vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[2]]], vt.TrieVector([None]), [True], 2, 1),
     "root is None"),
    (lambda vt, r: vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[2]]], vt.TrieVector([r]), [], 2, 1), "is_first_chunks|flags|size"),
    (lambda vt, r: vt.map_sent([5], "ab"), "outside the alphabet"),
    (lambda vt, r: vt.map_batch([[0], [7]], "ab", 1), "outside the alphabet"),
    (lambda vt, r: vt.map_batch([[0]], "ab", 0), "num_threads"),
])
def test_precondition_violations_are_value_errors(vt, call, message):
    with pytest.raises(ValueError, match=message):
        call(vt, vt.PathTrie())


@pytest.mark.parametrize("ids, collapse, text", [
    ([1, 2], False, "bc"), ([1, 1, 0, 1, 2, 2], True, "bbc"), ([1, 1, 0, 1, 2, 2], False, "bbabcc"), ([], True, ""),
])
def test_map_sent(vt, ids, collapse, text):
    assert vt.map_sent(ids, ["a", "b", "c"], collapse) == text
    assert vt.map_sent(vt.IntVector(ids), vt.StringVector(["a", "b", "c"]), collapse, 0) == text


def test_map_batch(vt):
    assert vt.map_batch([], "abc", 1) == ()
    assert vt.map_batch(vt.VectorOfStructVectorInt([[1, 1, 2], [0]]), "abc", 3, True, 0) == ("bc", "")
    with pytest.raises(TypeError, match=re.escape("invalid null reference in method 'map_batch', argument 2")):
        vt.map_batch([[1]], None, 1)


@pytest.mark.parametrize("name, type_text", [
    ("IntDoublePairCompSecondRev", "std::pair< int,double > const &"),
    ("StringDoublePairCompSecondRev", "std::pair< std::string,double > const &"),
    ("DoubleStringPairCompFirstRev", "std::pair< double,std::string > const &"),
])
def test_pair_comparators_take_only_their_native_pairs(vt, name, type_text):
    compare = getattr(vt, name)
    with pytest.raises(TypeError, match="^" + re.escape(f"in method '{name}', argument 1 of type '{type_text}'")):
        compare((1, 2.0), (0, 1.0))
    with pytest.raises(TypeError, match="^" + re.escape(
            f"invalid null reference in method '{name}', argument 1 of type '{type_text}'")):
        compare(None, (0, 1.0))
    with pytest.raises(TypeError, match=re.escape(f"{name} expected 2 arguments, got 1")):
        compare(None)


def tree_rows(vt, root):
    """Every live node's labels, probabilities and score."""
    nodes = vt.TrieVector()
    root.iterate_to_vec_only(nodes)
    rows = []
    for node in nodes:
        path = vt.IntVector()
        node.get_path_vec(path)
        rows.append((tuple(path), node.log_prob_b_prev, node.log_prob_nb_prev, node.score))
    return rows


@pytest.mark.parametrize("grow", [
    lambda vt, root: vt.ctc_beam_search_decoder([[math.log(0.9), math.log(0.1)]], [[6, 0]], root, True, 4),
    lambda vt, root: root.get_path_trie(2).get_path_trie(6),
], ids=["decoded-without-scorer", "grown-by-hand"])
def test_label_in_the_tree_outside_the_scorers_alphabet_is_refused_first(vt, grow):
    # Label 6 ("g") is in the tree; the scorer knows labels 0..5 only.
    scorer = vt.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET[:6])
    root = vt.PathTrie()
    grow(vt, root)
    before = tree_rows(vt, root)
    with pytest.raises(ValueError, match="the tree under root already holds the label id 6, "
                                         "outside the scorer's alphabet of 6 labels"):
        vt.ctc_beam_search_decoder([[math.log(0.6), math.log(0.3)]], [[2, 3]], root, False, 4,
                                   0, -1, 1.0, scorer)
    assert tree_rows(vt, root) == before


# The labels a node can take from Python at their ends: 0 and the largest int.
# The root records them for the next decode, whose scorers check them against
# their alphabets; without a scorer they limit nothing.
@pytest.mark.parametrize("label", [0, 2**31 - 1])
@pytest.mark.parametrize("grow", [
    lambda root, label: root.get_path_trie(3).get_path_trie(label),
    lambda root, label: setattr(root.get_path_trie(3), "character", label),
], ids=["grown-by-hand", "label-set"])
def test_labels_given_from_python_are_checked_by_the_scorers_only(vt, grow, label):
    scorer = vt.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET)
    root = vt.PathTrie()
    vt.ctc_beam_search_decoder([[math.log(0.9)]], [[2]], root, True, 4)
    grow(root, label)
    chunk = [[math.log(0.6), math.log(0.3)]], [[2, 4]]
    assert vt.ctc_beam_search_decoder(*chunk, root, False, 4)
    if label == 0:
        assert vt.ctc_beam_search_decoder(*chunk, root, False, 4, 0, -1, 1.0, scorer)
        return
    before = tree_rows(vt, root)
    with pytest.raises(ValueError, match="the tree under root already holds the label id 2147483647, "
                                         "outside the scorer's alphabet of 9 labels"):
        vt.ctc_beam_search_decoder(*chunk, root, False, 4, 0, -1, 1.0, scorer)
    assert tree_rows(vt, root) == before


def test_batch_workers_follow_the_items():
    # 20000 workers would need far more address space than the limit allows;
    # one item needs one.
    result = run_python(f"""
        {cap_address_space(2)}
        import vantrel as vt
        print(vt.map_batch([[1]], ["a", "b"], 20000))
        root = vt.PathTrie()
        print(vt.ctc_beam_search_decoder_batch([[[0.0]]], [[[1]]], vt.TrieVector([root]), [True], 4, 20000))
    """)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "('b',)\n(((0.0, (1,)), (-3.4028234663852886e+38, ())),)\n"


# A chunk without frames changes nothing but a start (its flag gives a fresh
# root its starting probability and attaches the lexicon): after it the stream
# decodes as if it had not been sent, through every entry, with every scorer.
# Where the empty chunks go in a stream of three chunks, with each step's start
# flag; None is an empty chunk. A flag on an empty chunk first is the start.
EMPTY_CHUNK_PLACEMENTS = {
    "empty-first": [(None, True), (0, False), (1, False), (2, False)],
    "empty-between": [(0, True), (None, False), (1, False), (2, False)],
    "empties-between": [(0, True), (None, False), (None, False), (1, False), (2, False)],
    "empty-last": [(0, True), (1, False), (2, False), (None, False)],
}
EMPTY_CHUNK_SCORERS = {
    "no-scorer": lambda vt: (None, None, -1),
    "char-lm": lambda vt: (vt.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET), None, 1),
    "word-lm-lexicon": lambda vt: (vt.Scorer(1.0, 0.5, WORD_ARPA, WORD_ALPHABET), None, 1),
    "char-hot-words": lambda vt: (None, vt.HotWordsScorer({"ca": 2.0, "og": 1.0}, WORD_ALPHABET, 4, 1, True), 1),
    "word-hot-words": lambda vt: (None, vt.HotWordsScorer({"cat": 1.5}, WORD_ALPHABET, 2, 1, False), 1),
    "char-lm-hot-words": lambda vt: (vt.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET),
                                     vt.HotWordsScorer({"ab": 2.0}, WORD_ALPHABET, 4, 1, True), 1),
    "word-lm-hot-words": lambda vt: (vt.Scorer(1.0, 0.5, WORD_ARPA, WORD_ALPHABET),
                                     vt.HotWordsScorer({"cat": 1.5, "a": 0.5}, WORD_ALPHABET, 2, 1, False), 1),
}
EMPTY_CHUNK_ENTRIES = ["single-lists", "single-containers", "batch-lists", "batch-containers"]


def chunked(text, pieces):
    """ctc_frames(text) cut into `pieces` chunks with frames, a little ambiguous."""
    probs, labels = ctc_frames(text, p=0.55)
    cuts = [round(len(probs) * k / pieces) for k in range(pieces + 1)]
    return [(probs[a:b], labels[a:b]) for a, b in zip(cuts, cuts[1:])]


def ties_aside(result):
    return [s for s, _ in result], sorted(result, key=lambda r: (-r[0], r[1]))


@pytest.mark.parametrize("placement", EMPTY_CHUNK_PLACEMENTS)
@pytest.mark.parametrize("scorers", EMPTY_CHUNK_SCORERS)
@pytest.mark.parametrize("entry", EMPTY_CHUNK_ENTRIES)
def test_empty_chunk_changes_nothing_after_it(vt, entry, scorers, placement):
    lm, hot, space = EMPTY_CHUNK_SCORERS[scorers](vt)
    steps = EMPTY_CHUNK_PLACEMENTS[placement]
    beam, cutoff = 6, 1.0

    def single(chunk, root, first):
        return vt.ctc_beam_search_decoder(chunk[0], chunk[1], root, first, beam, 0, space, cutoff, lm, hot)

    # Stream 0 holds the empty chunks; in a batch, stream 1 has frames at every step.
    streams = [chunked("cat dog", 3)]
    if entry.startswith("batch"):
        streams.append(chunked("a cab", len(steps)))
    # The streams without empty chunks, through the plain single entry.
    expected = []
    for number, chunks in enumerate(streams):
        root, beams = vt.PathTrie(), []
        for k, chunk in enumerate(chunks):
            beams.append(single(chunk, root, k == 0))
        expected.append(beams)

    containers = entry.endswith("containers")
    roots = [vt.PathTrie() for _ in streams]
    trie_vector = vt.TrieVector(roots)
    empty = ([], [])
    before = ((-3.4028234663852886e+38, ()),)  # a fresh root without a start
    for step, (index, first) in enumerate(steps):
        chunk = empty if index is None else streams[0][index]
        if entry.startswith("single"):
            probs, labels = chunk
            if containers:
                probs, labels = vt.VectorOfStructVectorDouble(probs), vt.VectorOfStructVectorInt(labels)
            got = [vt.ctc_beam_search_decoder(probs, labels, roots[0], first, beam, 0, space, cutoff, lm, hot)]
        else:
            items = [chunk, streams[1][step]]
            probs, labels = [c[0] for c in items], [c[1] for c in items]
            flags = [first, step == 0]
            if containers:
                probs, labels = vt.DoubleVector3(probs), vt.IntVector3(labels)
                flags = vt.BoolVector(flags)
            got = list(vt.ctc_beam_search_decoder_batch(probs, labels, trie_vector, flags, beam, 2, 0,
                                                        space, cutoff, lm, hot))
        if index is None:
            # The beam as it stood (the start gives a fresh root log probability 0).
            if first and before[0][0] < -1e38:
                before = ((0.0, ()),)
            assert ties_aside(got[0]) == ties_aside(before), f"step {step}"
        else:
            assert got[0] == expected[0][index], f"step {step}"
            before = got[0]
        if len(got) > 1:
            assert got[1] == expected[1][step], f"step {step}, stream 1"
