"""Cost of converting frame candidates at the Python boundary.

Decodes the same 1,000-frame chunk (no scorers) from
  - nested Python lists,
  - numpy arrays converted with .tolist() on every call,
  - VectorOfStructVectorDouble / VectorOfStructVectorInt objects, which the
    decoder uses in place (this is the native decode time),
and reports each path's conversion overhead as a ratio of the native decode
time, all measured in one run. Also: building the container objects once, and
a batch of 16 such streams on 1, 2, 4 and 8 threads, from containers and from
Python lists, with each form's speed-up over its own single-thread time.

--generic-too runs the same figures again in a second interpreter with every
list of the inputs made of a list subclass, which the binding reads through
its generic sequence conversion, so that both conversions are measured in one
run (there, the numpy row also re-makes the lists).

    VANTREL_BUILD_DIR=build .venv/bin/python bench/binding_bench.py [--frames N] [--candidates K] [--beam B]
"""
import argparse
import math
import os
import random
import subprocess
import sys
import timeit

import build_module  # noqa: F401  (puts the built module on sys.path)
import numpy as np  # noqa: E402
import vantrel  # noqa: E402


def make_chunk(frames, candidates, labels=29, seed=1):
    rng = random.Random(seed)
    probs, ids = [], []
    for _ in range(frames):
        weights = sorted((rng.random() ** 4 for _ in range(candidates)), reverse=True)
        total = sum(weights) * 1.001
        probs.append([math.log(w / total) for w in weights])
        ids.append(rng.sample(range(labels), candidates))
    return probs, ids


class GenericList(list):
    """A list subclass: the binding reads it through its generic sequence conversion."""


def generic_lists(value):
    if isinstance(value, list):
        return GenericList(generic_lists(item) for item in value)
    return value


def best_time(fn, repeat, number):
    return min(timeit.repeat(fn, repeat=repeat, number=number)) / number


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=1000)
    parser.add_argument("--candidates", type=int, default=8)
    parser.add_argument("--beam", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--number", type=int, default=5)
    parser.add_argument("--streams", type=int, default=16)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--generic-too", action="store_true")
    parser.add_argument("--generic", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    generic = args.generic
    print(f"sequence conversion: {'generic (lists of a list subclass)' if generic else 'direct'}")
    lists = generic_lists if generic else (lambda value: value)

    probs, ids = make_chunk(args.frames, args.candidates)
    probs_np, ids_np = np.array(probs), np.array(ids, dtype=np.int32)
    probs_vec = vantrel.VectorOfStructVectorDouble(probs)
    ids_vec = vantrel.VectorOfStructVectorInt(ids)
    probs, ids = lists(probs), lists(ids)

    def run(p, i):
        return vantrel.ctc_beam_search_decoder(p, i, vantrel.PathTrie(), True, args.beam, 0, -1, 1.0)

    reference = run(probs_vec, ids_vec)
    assert run(probs, ids) == reference and run(lists(probs_np.tolist()), lists(ids_np.tolist())) == reference

    paths = {
        "containers (native)": lambda: run(probs_vec, ids_vec),
        "nested lists": lambda: run(probs, ids),
        "numpy .tolist()": lambda: run(lists(probs_np.tolist()), lists(ids_np.tolist())),
    }
    times = {name: best_time(fn, args.repeat, args.number) for name, fn in paths.items()}
    build = best_time(lambda: (vantrel.VectorOfStructVectorDouble(probs),
                               vantrel.VectorOfStructVectorInt(ids)), args.repeat, args.number)

    native = times["containers (native)"]
    print(f"{args.frames} frames x {args.candidates} candidates, beam {args.beam}, no scorers "
          f"(best of {args.repeat} x {args.number})")
    print(f"{'input':<22}{'ms/call':>10}{'overhead':>12}")
    for name, seconds in times.items():
        overhead = (seconds - native) / native
        print(f"{name:<22}{seconds * 1e3:>10.3f}{overhead:>11.1%}")
    print(f"{'building containers':<22}{build * 1e3:>10.3f}{build / native:>11.1%}  (once, then reused)")

    batch_bench(args, lists)

    if args.generic_too and not generic:
        print(flush=True)
        argv = [a for a in sys.argv[1:] if a != "--generic-too"] + ["--generic"]
        subprocess.run([sys.executable, os.path.abspath(__file__)] + argv, check=True)


def batch_bench(args, lists):
    """A batch of streams, each its own chunk, from containers and from lists."""
    chunks = [make_chunk(args.frames, args.candidates, seed=s + 1) for s in range(args.streams)]
    probs = [p for p, _ in chunks]
    ids = [i for _, i in chunks]
    probs_vec, ids_vec = vantrel.DoubleVector3(probs), vantrel.IntVector3(ids)
    probs, ids = lists(probs), lists(ids)
    flags = vantrel.BoolVector([True] * args.streams)

    def run(p, i, threads):
        roots = [vantrel.PathTrie() for _ in range(args.streams)]
        return vantrel.ctc_beam_search_decoder_batch(p, i, vantrel.TrieVector(roots), flags,
                                                     args.beam, threads, 0, -1, 1.0)

    threads = [int(t) for t in args.threads.split(",")]
    assert run(probs, ids, threads[-1]) == run(probs_vec, ids_vec, 1)
    repeat, number = max(3, args.repeat // 2), 1
    print(f"\nbatch of {args.streams} streams (best of {repeat} x {number})")
    print(f"{'threads':<9}{'containers ms':>15}{'speed-up':>10}{'lists ms':>12}{'speed-up':>10}"
          f"{'lists/containers':>18}")
    base = {}
    for n in threads:
        t_vec = best_time(lambda: run(probs_vec, ids_vec, n), repeat, number)
        t_list = best_time(lambda: run(probs, ids, n), repeat, number)
        base.setdefault("vec", t_vec)
        base.setdefault("list", t_list)
        print(f"{n:<9}{t_vec * 1e3:>15.1f}{base['vec'] / t_vec:>9.2f}x{t_list * 1e3:>12.1f}"
              f"{base['list'] / t_list:>9.2f}x{t_list / t_vec:>17.2f}x")


if __name__ == "__main__":
    main()
