#!/usr/bin/env python3
"""Word-model Scorer load against the model load alone, over large vocabularies.

For each vocabulary size, writes a synthetic bigram model (vocab_make_arpa.py:
random lower-case words of 2 to 12 letters) unless it exists, then runs
scorer_load once per measurement, each in a process of its own so that each
peak memory is its own: the Scorer as built now, the model load alone, the
Scorer's construction as it was before the direct lexicon build (model with
its vocabulary, one chain per word, RmEpsilon, Determinize, Minimize, step
table), and, when the `kenlm` Python module is installed, its load of the same
file in a fresh interpreter, as a reference point. Times are wall-clock time
around the load inside that process; peaks are its peak resident memory.
Prints the Markdown table that the README shows, every figure from this run.

    scorer_load_bench.py --build build [--sizes 26000,200000,1000000] [--dir /tmp/scorer-load]
    [--no-pipeline]   (skip the previous construction, the slowest and largest by far)
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

KENLM_LOAD = """
import resource, sys, time
import kenlm
start = time.perf_counter()
kenlm.Model(sys.argv[1])
print("kenlm total %.3f s  peak %.0f MB" % (time.perf_counter() - start,
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))
"""


def run(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    total = float(re.search(r"total ([0-9.]+) s", out).group(1))
    peak = float(re.search(r"peak ([0-9.]+) MB", out).group(1))
    return total, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="CMake build folder holding bench/scorer_load")
    parser.add_argument("--sizes", default="26000,200000,1000000")
    parser.add_argument("--dir", default="/tmp/scorer-load", help="where the generated models go")
    parser.add_argument("--no-pipeline", action="store_true")
    args = parser.parse_args()
    tool = str(Path(args.build) / "bench" / "scorer_load")
    try:
        import kenlm  # noqa: F401
        have_kenlm = True
    except ImportError:
        have_kenlm = False

    rows = []
    for size in (int(s) for s in args.sizes.split(",")):
        arpa = Path(args.dir) / f"vocab{size}.arpa"
        if not arpa.exists():
            subprocess.run([sys.executable, str(HERE / "vocab_make_arpa.py"), "--words", str(size),
                            "--out", str(arpa)], check=True, stdout=sys.stderr)
        scorer = run([tool, "scorer", str(arpa)])
        model = run([tool, "model", str(arpa)])
        before = None if args.no_pipeline else run([tool, "pipeline", str(arpa)])
        ken = run([sys.executable, "-c", KENLM_LOAD, str(arpa)]) if have_kenlm else None
        rows.append((size, scorer, model, before, ken))
        print(f"{size} words done", file=sys.stderr)

    print("| vocabulary | `Scorer(...)` | peak | model load alone | previous construction | its peak | "
          "`kenlm` module load |")
    print("|---|---|---|---|---|---|---|")
    for size, scorer, model, before, ken in rows:
        cells = [f"{size:,}", f"{scorer[0]:.2f} s", f"{scorer[1]:.0f} MB", f"{model[0]:.2f} s",
                 f"{before[0]:.2f} s" if before else "-", f"{before[1]:.0f} MB" if before else "-",
                 f"{ken[0]:.2f} s" if ken else "(not installed)"]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
