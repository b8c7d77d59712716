#!/usr/bin/env python3
"""Writes a synthetic word model with a large vocabulary, for timing Scorer loads.

The vocabulary is WORDS distinct random lower-case words of 2 to 12 letters
(so every word is spelled by the 29-label English alphabet "_", " ", a-z, "'");
the model is a bigram ARPA file with every word as a unigram and BIGRAMS random
word pairs. Probabilities and backoffs are random but valid.

    vocab_make_arpa.py --words 200000 --out /tmp/scorer-load/vocab200k.arpa
"""
import argparse
import random
import string
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--words", type=int, required=True, help="distinct vocabulary words")
    parser.add_argument("--bigrams", type=int, help="random bigrams (default: as many as words)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    letters = string.ascii_lowercase

    words = set()
    while len(words) < args.words:
        words.add("".join(rng.choices(letters, k=rng.randint(2, 12))))
    words = sorted(words)
    rng.shuffle(words)  # a model's vocabulary is in no particular order

    bigrams = set()
    contexts = ["<s>"] + words
    followers = words + ["</s>"]
    target = args.words if args.bigrams is None else args.bigrams
    while len(bigrams) < target:
        bigrams.add((rng.choice(contexts), rng.choice(followers)))

    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write(f"\\data\\\nngram 1={len(words) + 3}\nngram 2={len(bigrams)}\n\n\\1-grams:\n")
        f.write(f"{rng.uniform(-7, -5):.6f}\t<unk>\t0\n0\t<s>\t{rng.uniform(-1, -0.1):.6f}\n")
        f.write(f"{rng.uniform(-2, -1):.6f}\t</s>\t0\n")
        for w in words:
            f.write(f"{rng.uniform(-7, -2):.6f}\t{w}\t{rng.uniform(-1.5, -0.05):.6f}\n")
        f.write("\n\\2-grams:\n")
        for a, b in bigrams:
            f.write(f"{rng.uniform(-4, -0.01):.6f}\t{a} {b}\n")
        f.write("\n\\end\\\n")
    print(f"wrote {out}: {len(words)} words, {len(bigrams)} bigrams")


if __name__ == "__main__":
    main()
