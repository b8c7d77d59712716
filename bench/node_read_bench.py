"""Cost of reading node objects out of a TrieVector, against the size of the trees.

Decodes speech-like made-up frames (mostly blank, a few candidates each) at
beam 64 in chunks of 200 frames, fills a TrieVector with a stream's live
nodes (`iterate_to_vec_only`) and times reading node objects from it, by
index (`nodes[i]`) and by iteration (`next(it)`), plus a getter on a node
object already read (`node.score`). Three set-ups, in this order, in one
process:
  - a short stream (200 frames), alone;
  - a long stream (10,000 frames) with 8 other long streams live: the reads
    go round the 9 long streams, so the figure is their mean (a lookup that
    searches the trees may find one tree sooner than another);
  - a short stream again, with the 8 other long streams live.
A plain Python attribute read (`obj.score`) and the getter of an owning root
(`root.score`), in the same loop, give the scale. The ratios long/short and
node read/attribute read all come from this one run.

    VANTREL_BUILD_DIR=build .venv/bin/python bench/node_read_bench.py [--frames N] [--short N] [--others K] [--beam B]
"""
import argparse
import math
import random
import time

import build_module  # noqa: F401  (puts the built module on sys.path)
import vantrel  # noqa: E402

CHUNK = 200


def make_chunk(frames, candidates, labels=29, seed=1):
    """Frames whose best candidate is the blank 60 % of the time, as in speech."""
    rng = random.Random(seed)
    probs, ids = [], []
    for _ in range(frames):
        top = 0 if rng.random() < 0.6 else rng.randrange(1, labels)
        rest = rng.sample([label for label in range(labels) if label != top], candidates - 1)
        head = rng.uniform(0.6, 0.95)
        tail = sorted((rng.random() for _ in rest), reverse=True)
        scale = (1.0 - head) * 0.999 / sum(tail)
        probs.append([math.log(head)] + [math.log(t * scale) for t in tail])
        ids.append([top] + rest)
    return probs, ids


def decode(roots, frames, args, seed):
    """Streams all roots through `frames` frames, one batch call per chunk."""
    tv = vantrel.TrieVector(roots)
    for start in range(0, frames, CHUNK):
        chunks = [make_chunk(min(CHUNK, frames - start), args.candidates, seed=seed + 1000 * s + start)
                  for s in range(len(roots))]
        vantrel.ctc_beam_search_decoder_batch([p for p, _ in chunks], [i for _, i in chunks], tv,
                                              [start == 0] * len(roots), args.beam, args.threads)


def per_item(make_pass, target, repeat, least):
    """Seconds per item: make_pass(n) returns a function doing n items; n starts at `least` and
    doubles until a pass takes a quarter of `target`; then the best of `repeat` passes counts
    (one pass is enough once it takes the whole target)."""
    count = least
    while True:
        run = make_pass(count)
        start = time.perf_counter()
        run()
        spent = time.perf_counter() - start
        if spent >= target / 4 or count >= 1 << 22:
            break
        count *= 2
    best = spent
    for _ in range(repeat - 1 if spent < target else 0):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best / count


def node_reads(roots, args):
    """Seconds per node object read, the reads going round the streams' live nodes."""
    vectors = []
    for root in roots:
        nodes = vantrel.TrieVector()
        root.iterate_to_vec_only(nodes)
        vectors.append(nodes)
    sizes = [len(nodes) for nodes in vectors]
    assert min(sizes) > 0
    streams = len(vectors)

    def by_index(n):
        def run():
            for k in range(n):
                s = k % streams
                vectors[s][(k // streams) * 7 % sizes[s]]
        return run

    def by_iteration(n):
        def run():
            its = [iter(nodes) for nodes in vectors]
            for k in range(n):
                s = k % streams
                try:
                    next(its[s])
                except StopIteration:
                    its[s] = iter(vectors[s])
                    next(its[s])
        return run

    held = [nodes[size - 1] for nodes, size in zip(vectors, sizes)]
    assert all(node is not None and node.score <= 0.0 for node in held)

    def getter(n):
        def run():
            for k in range(n):
                held[k % streams].score
        return run

    least = 2 * streams
    return min(sizes), {name: per_item(make, args.target, args.repeat, least)
                        for name, make in (("index", by_index), ("iteration", by_iteration),
                                           ("node.score", getter))}


def attribute_read(obj, args):
    def make(n):
        def run():
            for _ in range(n):
                obj.score
        return run

    return per_item(make, args.target, args.repeat, 1)


class Plain:
    def __init__(self):
        self.score = -1.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10000, help="frames of the long streams")
    parser.add_argument("--short", type=int, default=200, help="frames of the short stream")
    parser.add_argument("--others", type=int, default=8, help="other long streams live")
    parser.add_argument("--beam", type=int, default=64)
    parser.add_argument("--candidates", type=int, default=4)
    parser.add_argument("--threads", type=int, default=4, help="threads of the batch decodes")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--target", type=float, default=0.4, help="seconds a timed pass aims at")
    args = parser.parse_args()

    rows = []
    short = vantrel.PathTrie()
    decode([short], args.short, args, seed=1)
    rows.append(("short, alone", args.short, 0) + node_reads([short], args))
    del short

    start = time.perf_counter()
    long_root = vantrel.PathTrie()
    others = [vantrel.PathTrie() for _ in range(args.others)]
    decode([long_root] + others, args.frames, args, seed=2)
    decode_time = time.perf_counter() - start
    # Each long stream in turn, the other long ones live.
    rows.append(("long, others live", args.frames, args.others) + node_reads([long_root] + others, args))
    del long_root

    short = vantrel.PathTrie()
    decode([short], args.short, args, seed=1)
    rows.append(("short, others live", args.short, args.others) + node_reads([short], args))

    plain = attribute_read(Plain(), args)
    getter = attribute_read(short, args)  # an owning root's getter: no node to look up
    print(f"beam {args.beam}, {args.candidates} candidates per frame, chunks of {CHUNK} frames; "
          f"{1 + args.others} long streams decoded in {decode_time:.1f} s on {args.threads} threads")
    print(f"{'stream':<20}{'frames':>8}{'others':>8}{'live nodes':>12}"
          f"{'index us':>12}{'iteration us':>14}{'node.score us':>15}")
    for name, frames, live, size, cost in rows:
        print(f"{name:<20}{frames:>8}{live:>8}{size:>12}{cost['index'] * 1e6:>12.3f}"
              f"{cost['iteration'] * 1e6:>14.3f}{cost['node.score'] * 1e6:>15.3f}")
    print(f"{'plain attribute (Python object)':<48}{plain * 1e6:>12.3f}")
    print(f"{'root.score (getter of an owning root)':<48}{getter * 1e6:>12.3f}")

    (_, _, _, _, alone), (_, _, _, _, long_cost), (_, _, _, _, short_cost) = rows
    print("\nratios (this run)")
    print(f"{'':<12}{'long/short':>12}{'long/short':>12}{'short/':>10}{'long/':>14}{'short/':>10}{'long/':>12}")
    print(f"{'':<12}{'alone':>12}{'others live':>12}{'plain':>10}{'plain':>14}{'getter':>10}{'getter':>12}")
    for form in ("index", "iteration", "node.score"):
        print(f"{form:<12}{long_cost[form] / alone[form]:>11.1f}x{long_cost[form] / short_cost[form]:>11.1f}x"
              f"{alone[form] / plain:>9.1f}x{long_cost[form] / plain:>13.1f}x"
              f"{alone[form] / getter:>9.1f}x{long_cost[form] / getter:>11.1f}x")
    print("(plain: a Python object's attribute; getter: root.score of an owning root)")


if __name__ == "__main__":
    main()
