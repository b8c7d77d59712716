"""Scorer, HotWordsScorer and RetriveStrEnumerateVocab through the binding."""
import math
import re

import pytest

from conftest import CHAR_ARPA, WORD_ALPHABET, WORD_ARPA, labels_of, run_python

def overload(entry):
    return re.escape(f"Wrong number or type of arguments for overloaded function '{entry}'.\n"
                     "  Possible C/C++ prototypes are:\n")


def frames(candidates):
    """candidates: one list of (char, prob) per frame, best first."""
    probs = [[math.log(p) for _, p in frame] for frame in candidates]
    labels = [[WORD_ALPHABET.index(c) for c, _ in frame] for frame in candidates]
    return probs, labels


# --- Scorer -----------------------------------------------------------------

def test_word_scorer_queries_match_the_model(vt, word_scorer):
    import kenlm
    model = kenlm.Model(WORD_ARPA)
    assert (word_scorer.get_max_order(), word_scorer.is_character_based()) == (2, False)
    assert word_scorer.get_dict_size() == 4
    expected = list(model.full_scores("a cat", bos=False, eos=False))[-1][0]
    assert word_scorer.get_log_cond_prob(["a", "cat"]) == pytest.approx(expected, abs=1e-6)
    assert word_scorer.get_log_cond_prob(vt.StringVector(["a", "zebra"])) == vt.cvar.OOV_SCORE
    assert word_scorer.get_sent_log_prob(["a", "cat"]) == pytest.approx(model.score("a cat"), abs=1e-5)
    assert word_scorer.split_labels(labels_of("a cat")) == ("a", "cat")
    assert word_scorer.split_labels([]) == ()
    assert word_scorer.make_ngram(vt.PathTrie()) == ("<s>", "")


def test_char_scorer(vt, char_scorer):
    assert char_scorer.is_character_based() and char_scorer.dictionary is None
    root = vt.PathTrie()
    node = root.get_path_trie(4).get_path_trie(2)
    assert char_scorer.make_ngram(node) == ("c", "a")


def test_scorer_argument_rules(vt, word_scorer):
    with pytest.raises(TypeError, match="^" + re.escape("new_Scorer expected 4 arguments, got 3") + "$"):
        vt.Scorer(1.0, 1.0, WORD_ARPA)
    with pytest.raises(TypeError, match=re.escape("invalid null reference in method 'Scorer_make_ngram', "
                                                  "argument 2 of type 'PathTrie *'")):
        word_scorer.make_ngram(None)
    with pytest.raises(IndexError):
        word_scorer.split_labels([99])
    word_scorer.reset_params(0.3, 2)
    assert (word_scorer.alpha, word_scorer.beta) == (0.30000001192092896, 2.0)
    with pytest.raises(OverflowError, match=re.escape("in method 'Scorer_reset_params', argument 2 of type 'float'")):
        word_scorer.reset_params(1e39, 0)
    word_scorer.alpha = 1e39
    assert word_scorer.alpha == 1e39


def test_missing_model_path(vt):
    with pytest.raises(FileNotFoundError, match="Invalid language model path"):
        vt.Scorer(1.0, 1.0, "/nonexistent/model.arpa", WORD_ALPHABET)
    result = run_python("""
        import vantrel
        try:
            vantrel.Scorer(1.0, 1.0, "/nonexistent/model.arpa", ["a"])
        except FileNotFoundError as e:
            print("|", e)
    """)
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(r"\[scorer\.cpp:\d+\] \| Invalid language model path\n", result.stdout)
    assert result.stderr == ('FATAL: "(access(filename, 0)) == (0)" check failed. '
                             "Invalid language model path\n")


@pytest.mark.parametrize("content", ["not a model\n", "\\data\\\nngram 1=2\n\n\\1-grams:\n-1\t<s>\n"])
def test_unloadable_model_is_runtime_error(vt, tmp_path, content):
    path = tmp_path / "bad.arpa"
    path.write_text(content)
    with pytest.raises(RuntimeError):
        vt.Scorer(1.0, 1.0, str(path), WORD_ALPHABET)


def test_directory_as_model_is_an_error(vt, tmp_path):
    with pytest.raises((OSError, RuntimeError)):
        vt.Scorer(1.0, 1.0, str(tmp_path), WORD_ALPHABET)


def test_dictionary_assignment_is_safe(vt, word_scorer, char_scorer):
    handle = word_scorer.dictionary
    assert type(handle).__name__ == "SwigPyObject" and "void *" in repr(handle)
    # Another live scorer's lexicon: the character scorer takes its own copy.
    char_scorer.dictionary = handle
    assert char_scorer.dictionary is not None
    assert int(char_scorer.dictionary) != int(handle)
    for value in (vt.PathTrie(), vt.IntVector([1]), vt.PathTrie().this):
        with pytest.raises(TypeError):
            word_scorer.dictionary = value
    word_scorer.dictionary = None
    assert word_scorer.dictionary is None
    with pytest.raises(TypeError):
        char_scorer.dictionary = 3


def test_dictionary_of_a_destroyed_scorer_is_refused():
    result = run_python("""
        import vantrel, sys
        sys.path.insert(0, %r)
        from conftest import WORD_ARPA, WORD_ALPHABET, CHAR_ARPA
        a = vantrel.Scorer(1.0, 0.0, WORD_ARPA, WORD_ALPHABET)
        b = vantrel.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET)
        handle = a.dictionary
        b.dictionary = handle
        a.dictionary = b.dictionary
        del a
        try:
            b.dictionary = handle
        except TypeError:
            print("refused")
        root = vantrel.PathTrie()
        vantrel.ctc_beam_search_decoder([[0.0]], [[2]], root, True, 2, 0, 1, 0.999, b)
        del b, root
        print("done")
    """ % (__import__("os").path.dirname(__file__),))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["refused", "done"]


def test_word_model_confines_prefixes_to_the_lexicon(vt, word_scorer):
    # "cxt" is no word; the lexicon only lets "cat"/"cab" through.
    probs, labels = frames([[("c", 0.9), ("_", 0.1)], [("_", 0.9), ("c", 0.1)],
                            [("t", 0.5), ("a", 0.4), ("_", 0.1)], [("_", 0.9), ("t", 0.1)],
                            [("t", 0.8), ("_", 0.2)], [(" ", 0.8), ("_", 0.2)]])
    plain = vt.ctc_beam_search_decoder(probs, labels, vt.PathTrie(), True, 8, 0, 1)
    assert vt.map_sent(plain[0][1], WORD_ALPHABET) == "ctt "
    scored = vt.ctc_beam_search_decoder(probs, labels, vt.PathTrie(), True, 8, 0, 1, 1.0, word_scorer)
    assert vt.map_sent(scored[0][1], WORD_ALPHABET) == "cat "


# --- HotWordsScorer ---------------------------------------------------------

def test_hotwords_scorer_defaults_and_members(vt):
    h = vt.HotWordsScorer({"ab": 2.5}, ["_", "a", "b", "x"])
    assert (h.window_length, h.SPACE_ID, h.is_character_based) == (4, -1, True)
    assert list(h.char_list) == ["_", "a", "b", "x"]
    assert h.get_hotwords_score(["<s>", "x", "a", "b"], 1) == 2.5
    assert h.get_hotwords_score(["<s>", "<s>", "<s>", "b"], 3) == 0.0
    assert h.vec2str([3, 1, 2]) == "xab"
    h.window_length = 2
    h.is_character_based = False
    assert (h.window_length, h.is_character_based) == (2, False)
    with pytest.raises(IndexError):
        h.get_hotwords_score(["a"], 5)
    with pytest.raises(IndexError):
        h.vec2str([9])


@pytest.mark.parametrize("args, message", [
    (lambda m, c: (m, c, 4, -1, 1), overload("new_HotWordsScorer")),
    (lambda m, c: (m,), overload("new_HotWordsScorer")),
    (lambda m, c: (m, c, 4, -1, True, 1), re.escape("new_HotWordsScorer expected at most 5 arguments, got 6\n"
                                                    "Additional information:\n") + overload("new_HotWordsScorer")),
])
def test_hotwords_scorer_argument_rules(vt, args, message):
    with pytest.raises(TypeError, match="^" + message):
        vt.HotWordsScorer(*args({"ab": 1.0}, ["a", "b"]))


def test_hotwords_scorer_container_members(vt):
    h = vt.HotWordsScorer(vt.HotWordsMap({"ab": 1.0}), "ab")
    with pytest.raises(TypeError):
        h.hotwords_dict = {"x": 1.0}
    with pytest.raises(TypeError, match="invalid null reference in method 'HotWordsScorer_hotwords_dict_set'"):
        h.hotwords_dict = None
    with pytest.raises(TypeError, match="invalid null reference in method 'HotWordsScorer_char_list_set'"):
        h.char_list = None
    source = vt.HotWordsMap({"ba": 3.0})
    h.hotwords_dict = source
    source["zz"] = 1.0
    assert h.hotwords_dict.asdict() == {"ba": 3.0}
    view = h.char_list
    view.append("c")
    assert h.vec2str([2]) == "c"
    with pytest.raises(TypeError, match="invalid null reference in method 'HotWordsScorer_make_ngram'"):
        h.make_ngram(None)


def test_hot_word_changes_the_best_hypothesis(vt):
    probs, labels = frames([[("c", 0.9), ("_", 0.1)], [("a", 0.9), ("_", 0.1)],
                            [("t", 0.5), ("b", 0.4)]])
    best = lambda scorer: vt.map_sent(vt.ctc_beam_search_decoder(
        probs, labels, vt.PathTrie(), True, 4, 0, -1, 1.0, None, scorer)[0][1], WORD_ALPHABET)
    hot = vt.HotWordsScorer({"cab": 2.0}, WORD_ALPHABET)
    assert best(None) == "cat"
    assert best(hot) == "cab"
    hot.hotwords_dict.clear()  # an empty table counts as no hot-word scorer
    assert best(hot) == "cat"


def test_hot_word_edits_between_decodes_take_effect(vt):
    probs, labels = frames([[("c", 0.9), ("_", 0.1)], [("a", 0.9), ("_", 0.1)],
                            [("t", 0.5), ("b", 0.4)]])
    decode = lambda scorer: vt.ctc_beam_search_decoder(
        probs, labels, vt.PathTrie(), True, 4, 0, -1, 1.0, None, scorer)
    hot = vt.HotWordsScorer({"cab": 2.0}, WORD_ALPHABET)
    assert decode(hot) == decode(vt.HotWordsScorer({"cab": 2.0}, WORD_ALPHABET))
    # Each edit reaches the native map directly; the next decode must see it.
    edits = [
        (lambda: hot.hotwords_dict.__setitem__("cab", -3.0), {"cab": -3.0}),
        (lambda: hot.hotwords_dict.__setitem__("at", 1.5), {"cab": -3.0, "at": 1.5}),
        (lambda: hot.hotwords_dict.__delitem__("cab"), {"at": 1.5}),
        (lambda: setattr(hot, "hotwords_dict", vt.HotWordsMap({"ab": 4.0})), {"ab": 4.0}),
    ]
    for edit, now in edits:
        edit()
        assert decode(hot) == decode(vt.HotWordsScorer(now, WORD_ALPHABET)), now


def test_make_ngram_result_leaks_with_notice():
    result = run_python("""
        import vantrel
        h = vantrel.HotWordsScorer({"ab": 1.0}, ["_", "a", "b"])
        root = vantrel.PathTrie()
        pair = h.make_ngram(root.get_path_trie(1))
        print(repr(pair).split(" at ")[0])
        del pair
    """)
    assert result.returncode == 0, result.stderr
    type_text = "std::pair< int,std::vector< std::string,std::allocator< std::string > > > *"
    assert result.stdout.splitlines() == [
        f"<Swig Object of type '{type_text}'",
        f"swig/python detected a memory leak of type '{type_text}', no destructor found."]


# --- RetriveStrEnumerateVocab ----------------------------------------------

def test_vocabulary_collector(vt):
    c = vt.RetriveStrEnumerateVocab()
    assert list(c.vocabulary) == []
    c.vocabulary = vt.StringVector(["<unk>", "cat"])
    c.vocabulary.append("dog")
    assert list(c.vocabulary) == ["<unk>", "cat", "dog"]
    with pytest.raises(TypeError):
        c.vocabulary = ["x"]
    with pytest.raises(TypeError, match="^" + re.escape(
            "invalid null reference in method 'RetriveStrEnumerateVocab_Add', argument 2 of type 'lm::WordIndex'")):
        c.Add(None, None)
    with pytest.raises(TypeError, match="^" + re.escape(
            "in method 'RetriveStrEnumerateVocab_Add', argument 2 of type 'lm::WordIndex'")):
        c.Add(1, "x")


@pytest.mark.parametrize("binary_file", ["models/en3-small.trie.bin", "rest/models/en3-small.rest-lmplz.bin"])
def test_binary_model_answers_like_its_arpa(vt, lm_fixtures, binary_file):
    import os
    labels = ["_", " "] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + ["'"]
    path = os.path.join(lm_fixtures, binary_file)
    assert os.path.exists(path), "missing from the lm fixtures: " + binary_file
    arpa = vt.Scorer(1.0, 0.0, os.path.join(lm_fixtures, "models", "en3-small.arpa"), labels)
    binary = vt.Scorer(1.0, 0.0, path, labels)
    assert binary.get_dict_size() == arpa.get_dict_size() and binary.get_max_order() == 3
    for words in (["the", "camera"], ["boris", "karloff"], ["of", "the", "zorblax"]):
        assert binary.get_log_cond_prob(words) == pytest.approx(arpa.get_log_cond_prob(words), abs=1e-4)


def run_example(*args):
    """Runs a Python program the way the README says, from the repository's top folder."""
    import os
    import subprocess
    import sys
    from conftest import MODULE_DIR, REPO
    env = dict(os.environ)
    if MODULE_DIR:
        env["VANTREL_BUILD_DIR"] = MODULE_DIR
        env["PYTHONPATH"] = os.pathsep.join(p for p in (MODULE_DIR, env.get("PYTHONPATH")) if p)
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, env=env,
                          timeout=300, cwd=REPO)


def test_streaming_example_runs():
    import os
    from conftest import REPO
    result = run_example(os.path.join(REPO, "examples", "stream_with_lm.py"))
    assert result.returncode == 0, result.stderr
    assert "final text: 'turing was a great mind'" in result.stdout
    assert "(language model only: 'during was a great mind')" in result.stdout
    assert "stream 1: 'come over to the dark side'" in result.stdout
    assert "candidates to 0.999, mass_cutoff 0.999: ''" in result.stdout


def test_readme_example_runs_as_written():
    import os
    from conftest import REPO
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("## Using it from Python"):]
    lines = section.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("    import "))
    block = []
    for line in lines[first:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    result = run_example("-c", "\n".join(block))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-3:] == ["i think ", "i think turing was ", "i think turing was right"]
