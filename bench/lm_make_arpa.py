#!/usr/bin/env python3
"""Writes a synthetic ARPA language model for benchmarking the lm library.

Sentences of Zipf-distributed words are generated until the distinct n-grams
of orders 1..ORDER reach the requested total; every n-gram's context and
suffix then occur too, as in a real model. Probabilities and backoffs are
random but valid (negative, finite; backoff only on n-grams that are
contexts). Also writes a query file of held-out random sentences.

    lm_make_arpa.py --ngrams 1000000 --order 4 --out /tmp/lm-bench/synthetic.arpa
"""
import argparse
import random
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ngrams", type=int, default=1_000_000, help="total distinct n-grams (approximate)")
    parser.add_argument("--order", type=int, default=4)
    parser.add_argument("--vocab", type=int, default=30_000)
    parser.add_argument("--queries", type=int, default=20_000, help="query lines to write beside the model")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="ARPA file to write; queries go to OUT.queries.txt")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    words = [f"w{i}" for i in range(args.vocab)]
    weights = [1.0 / (i + 1) ** 1.07 for i in range(args.vocab)]

    def sentence():
        return ["<s>"] + rng.choices(words, weights, k=rng.randint(3, 18)) + ["</s>"]

    grams = [set() for _ in range(args.order + 1)]
    total = 0
    while total < args.ngrams:
        s = sentence()
        for n in range(1, args.order + 1):
            for i in range(len(s) - n + 1):
                g = tuple(s[i:i + n])
                if g not in grams[n]:
                    grams[n].add(g)
                    total += 1

    contexts = [set() for _ in range(args.order + 1)]
    for n in range(2, args.order + 1):
        for g in grams[n]:
            contexts[n - 1].add(g[:-1])

    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    unigrams = ["<unk>"] + sorted(g[0] for g in grams[1])
    with open(out, "w", encoding="utf-8") as f:
        f.write("\\data\\\n")
        f.write(f"ngram 1={len(unigrams)}\n")
        for n in range(2, args.order + 1):
            f.write(f"ngram {n}={len(grams[n])}\n")
        f.write("\n\\1-grams:\n")
        for w in unigrams:
            prob = "0" if w == "<s>" else f"{rng.uniform(-7, -1):.7f}"
            backoff = f"{rng.uniform(-1.5, -0.05):.7f}" if (w,) in contexts[1] else "0"
            f.write(f"{prob}\t{w}\t{backoff}\n")
        for n in range(2, args.order + 1):
            f.write(f"\n\\{n}-grams:\n")
            for g in sorted(grams[n]):
                line = f"{rng.uniform(-4, -0.01):.7f}\t{' '.join(g)}"
                if n < args.order:
                    line += f"\t{rng.uniform(-1.5, -0.05):.7f}" if g in contexts[n] else "\t0"
                f.write(line + "\n")
        f.write("\n\\end\\\n")

    with open(str(out) + ".queries.txt", "w", encoding="utf-8") as f:
        for _ in range(args.queries):
            f.write(" ".join(sentence()[1:]) + "\n")
    print(f"wrote {out}: {total} n-grams (order {args.order}), queries in {out}.queries.txt")


if __name__ == "__main__":
    main()
