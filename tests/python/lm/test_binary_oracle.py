"""Second oracle for binary model files: random query streams over every
binary fixture that carries its vocabulary strings, scored by our lm_query
tool and by the reference library's Python module (test-only), must agree as
32-bit float bit patterns (sign of zero included) and in matched n-gram
length, from the null context and from the begin-sentence state.

Needs the lm_query binary (environment variable VANTREL_LM_QUERY, else
build/bench/lm_query), the PyPI `kenlm` module and tests/data/lm-fixtures;
fails otherwise.
"""
import random

import pytest

from lm_oracle import FIXTURES, bits, fixture_rows, kenlm, random_queries, reference_scores, run_lm_query


def binary_models():
    return [r[0] for r in fixture_rows() if r[1].startswith("binary") and "novocab" not in r[0] and r[5] == "loads"]


@pytest.mark.parametrize("model_file", binary_models())
def test_random_streams_agree_with_reference_module(model_file, tmp_path):
    path = FIXTURES / model_file
    _, vocabulary = run_lm_query(path, [], tmp_path)
    assert vocabulary and vocabulary[0] == "<unk>"
    rng = random.Random(model_file)
    queries = random_queries([w for w in vocabulary[1:]], rng)
    rows, _ = run_lm_query(path, queries, tmp_path)
    assert len(rows) == len(queries)
    reference = kenlm.Model(str(path))
    for q, row in zip(queries, rows):
        assert row[1] == " ".join(q)
        ref_null, ref_lengths = reference_scores(reference, q, begin=False, convert=bits)
        ref_bos, _ = reference_scores(reference, q, begin=True, convert=bits)
        assert [bits(float(x)) for x in row[3].split(" ")] == ref_null, q
        assert [int(x) for x in row[5].split(" ")] == ref_lengths, q
        assert [bits(float(x)) for x in row[8].split(" ")] == ref_bos, q
