"""Second oracle for the n-gram library: random query streams over the shared
ARPA fixtures, scored by our lm_query tool and by the reference library's
Python module (test-only), must agree bit for bit as 32-bit floats.

Needs the lm_query binary (environment variable VANTREL_LM_QUERY), the PyPI
`kenlm` module and the shared fixtures beside the checkout; skips otherwise.
"""
import csv
import os
import random
import struct
import subprocess
from pathlib import Path

import pytest

kenlm = pytest.importorskip("kenlm")

REPO = Path(__file__).resolve().parents[3]
FIXTURES = REPO.parent / "shared" / "lm-fixtures"
LM_QUERY = os.environ.get("VANTREL_LM_QUERY", "")

pytestmark = [
    pytest.mark.skipif(not LM_QUERY or not Path(LM_QUERY).is_file(), reason="VANTREL_LM_QUERY does not name lm_query"),
    pytest.mark.skipif(not (FIXTURES / "fixtures.tsv").is_file(), reason=f"shared fixtures not found at {FIXTURES}"),
]


def arpa_models():
    if not (FIXTURES / "fixtures.tsv").is_file():
        return []
    with open(FIXTURES / "fixtures.tsv", newline="") as f:
        rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
    # xz is refused by this build on purpose.
    return [r[0] for r in rows if r[1] in ("arpa", "arpa.gz", "arpa.bz2") and r[5] == "loads"]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def run_lm_query(model, queries, tmp_path):
    query_file = tmp_path / "queries.txt"
    query_file.write_text("".join(" ".join(q) + "\n" for q in queries), encoding="utf-8")
    vocab_file = tmp_path / "vocab.tsv"
    done = subprocess.run([LM_QUERY, "--vocab", str(vocab_file), str(model), str(query_file)],
                          capture_output=True, check=True)
    rows = [line.split("\t") for line in done.stdout.decode("utf-8").splitlines() if not line.startswith("#")]
    return rows, vocab_file


def vocabulary(model, tmp_path):
    _, vocab_file = run_lm_query(model, [], tmp_path)
    words = []
    for line in vocab_file.read_text(encoding="utf-8").splitlines():
        if not line.startswith("#"):
            words.append(line.split("\t")[2])
    return words


def random_queries(words, rng, count=300):
    odd = ["<s>", "</s>", "<unk>", "<UNK>", "zzqx", "The", "\u00e9t\u00e9"]
    queries = []
    for _ in range(count):
        n = rng.randint(1, 9)
        q = [rng.choice(odd) if rng.random() < 0.1 else rng.choice(words) for _ in range(n)]
        if rng.random() < 0.3:
            q = ["<s>"] + q
        queries.append(q)
    return queries


def kenlm_scores(model, words, begin):
    state, out = kenlm.State(), kenlm.State()
    (model.BeginSentenceWrite if begin else model.NullContextWrite)(state)
    scores, lengths = [], []
    for w in words:
        full = model.BaseFullScore(state, w, out)
        scores.append(f32(full.log_prob))
        lengths.append(full.ngram_length)
        state, out = out, state
    return scores, lengths


@pytest.mark.parametrize("model_file", arpa_models())
def test_random_streams_agree_with_reference_module(model_file, tmp_path):
    path = FIXTURES / model_file
    words = [w for w in vocabulary(path, tmp_path) if w != "<unk>"]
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
        ref_null, ref_lengths = kenlm_scores(reference, q, begin=False)
        ref_bos, _ = kenlm_scores(reference, q, begin=True)
        assert ours_null == ref_null, q
        assert ours_lengths == ref_lengths, q
        assert ours_bos == ref_bos, q
