"""Second oracle for binary model files: random query streams over every
binary fixture that carries its vocabulary strings, scored by our lm_query
tool and by the reference library's Python module (test-only), must agree as
32-bit float bit patterns (sign of zero included) and in matched n-gram
length, from the null context and from the begin-sentence state.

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


def binary_models():
    if not (FIXTURES / "fixtures.tsv").is_file():
        return []
    with open(FIXTURES / "fixtures.tsv", newline="") as f:
        rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
    return [r[0] for r in rows if r[1].startswith("binary") and "novocab" not in r[0] and r[5] == "loads"]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def run_lm_query(model, queries, tmp_path):
    query_file = tmp_path / "queries.txt"
    query_file.write_text("".join(" ".join(q) + "\n" for q in queries), encoding="utf-8")
    vocab_file = tmp_path / "vocab.tsv"
    done = subprocess.run([LM_QUERY, "--vocab", str(vocab_file), str(model), str(query_file)],
                          capture_output=True, check=True)
    rows = [line.split("\t") for line in done.stdout.decode("utf-8").splitlines() if not line.startswith("#")]
    words = [line.split("\t")[2] for line in vocab_file.read_text(encoding="utf-8").splitlines()
             if not line.startswith("#")]
    return rows, words


def random_queries(words, rng, count=300):
    odd = ["<s>", "</s>", "<unk>", "<UNK>", "zzqx", "The", "\u00e9t\u00e9"]
    queries = []
    for _ in range(count):
        q = [rng.choice(odd) if rng.random() < 0.1 else rng.choice(words) for _ in range(rng.randint(1, 9))]
        if rng.random() < 0.3:
            q = ["<s>"] + q
        queries.append(q)
    return queries


def reference_scores(model, words, begin):
    state, out = kenlm.State(), kenlm.State()
    (model.BeginSentenceWrite if begin else model.NullContextWrite)(state)
    scores, lengths = [], []
    for w in words:
        full = model.BaseFullScore(state, w, out)
        scores.append(bits(full.log_prob))
        lengths.append(full.ngram_length)
        state, out = out, state
    return scores, lengths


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
        ref_null, ref_lengths = reference_scores(reference, q, begin=False)
        ref_bos, _ = reference_scores(reference, q, begin=True)
        assert [bits(float(x)) for x in row[3].split(" ")] == ref_null, q
        assert [int(x) for x in row[5].split(" ")] == ref_lengths, q
        assert [bits(float(x)) for x in row[8].split(" ")] == ref_bos, q
