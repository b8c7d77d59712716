"""Shared parts of the lm_query oracle tests: where the tool and the
reference fixtures are, the fixture table, running lm_query, random query
streams and the reference module's scores (test-only). A missing tool, module
or fixture fails the tests that need it.
"""
import csv
import os
import struct
import subprocess
from pathlib import Path

import kenlm

REPO = Path(__file__).resolve().parents[3]
FIXTURES = REPO / "tests" / "data" / "lm-fixtures"
LM_QUERY = os.environ.get("VANTREL_LM_QUERY") or str(REPO / "build" / "bench" / "lm_query")


def fixture_rows():
    """The rows of fixtures.tsv (a missing table fails the collection)."""
    with open(FIXTURES / "fixtures.tsv", newline="") as f:
        return [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def run_lm_query(model, queries, tmp_path):
    """lm_query's answer rows for queries and the vocabulary words it listed."""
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
    """Queries of 1-9 words, some odd or unknown, some opening with <s>."""
    odd = ["<s>", "</s>", "<unk>", "<UNK>", "zzqx", "The", "\u00e9t\u00e9"]
    queries = []
    for _ in range(count):
        q = [rng.choice(odd) if rng.random() < 0.1 else rng.choice(words) for _ in range(rng.randint(1, 9))]
        if rng.random() < 0.3:
            q = ["<s>"] + q
        queries.append(q)
    return queries


def reference_scores(model, words, begin, convert):
    """The reference's scores (through convert) and matched n-gram lengths of
    words in turn, from the begin-sentence state or the null context."""
    state, out = kenlm.State(), kenlm.State()
    (model.BeginSentenceWrite if begin else model.NullContextWrite)(state)
    scores, lengths = [], []
    for w in words:
        full = model.BaseFullScore(state, w, out)
        scores.append(convert(full.log_prob))
        lengths.append(full.ngram_length)
        state, out = out, state
    return scores, lengths
