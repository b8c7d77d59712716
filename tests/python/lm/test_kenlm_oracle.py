"""Second oracle for the n-gram library: random query streams over the reference
ARPA fixtures, scored by our lm_query tool and by the reference library's
Python module (test-only), must agree bit for bit as 32-bit floats.

Needs the lm_query binary (environment variable VANTREL_LM_QUERY, else
build/bench/lm_query), the PyPI `kenlm` module and tests/data/lm-fixtures;
fails otherwise.
"""
import random

import pytest

from lm_oracle import FIXTURES, f32, fixture_rows, kenlm, random_queries, reference_scores, run_lm_query


def arpa_models():
    # xz is refused by this build on purpose.
    return [r[0] for r in fixture_rows() if r[1] in ("arpa", "arpa.gz", "arpa.bz2") and r[5] == "loads"]


@pytest.mark.parametrize("model_file", arpa_models())
def test_random_streams_agree_with_reference_module(model_file, tmp_path):
    path = FIXTURES / model_file
    words = [w for w in run_lm_query(path, [], tmp_path)[1] if w != "<unk>"]
    rng = random.Random(model_file)
    queries = random_queries(words, rng)
    rows, _ = run_lm_query(path, queries, tmp_path)
    assert len(rows) == len(queries)
    reference = kenlm.Model(str(path))
    for q, row in zip(queries, rows):
        assert row[1] == " ".join(q)
        ours_null = [f32(float(x)) for x in row[3].split(" ")]
        ours_lengths = [int(x) for x in row[5].split(" ")]
        ours_bos = [f32(float(x)) for x in row[8].split(" ")]
        ref_null, ref_lengths = reference_scores(reference, q, begin=False, convert=f32)
        ref_bos, _ = reference_scores(reference, q, begin=True, convert=f32)
        assert ours_null == ref_null, q
        assert ours_lengths == ref_lengths, q
        assert ours_bos == ref_bos, q
