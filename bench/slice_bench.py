"""Cost of slicing a TrieVector, against a Python list of the same nodes.

- Cutting N slots (default 10^5), one stream root each, into batches of 16
  by slicing (`[tv[i:i+16] for i in range(0, len(tv), 16)]`), and the same
  loop over a Python list of the same root objects, over a list that repeats
  30 node objects (its slices stay in the cache) and over a DoubleVector (the
  binding's cost for a vector without slots); the ratio to the list loop,
  also with the release of the slices counted.
- On a vector of M slots (default 10^6): a slice read of 16, deleting the
  last slot (`del tv[-1:]`, then appended back) and a slice assignment of one
  root (`tv[i:i+1] = [root]`), each per call; the same on a list.
- Memory: resident growth per slot of a TrieVector growing to M slots, and
  what of it is beside the 8 bytes of the vector's own element.

    VANTREL_BUILD_DIR=build .venv/bin/python bench/slice_bench.py [--slots N] [--big M] [--repeat R] [--calls C]
"""
import argparse
import gc
import time

import build_module  # noqa: F401  (puts the built module on sys.path)
import vantrel  # noqa: E402


def best(fn, repeat):
    """Seconds of the fastest of `repeat` runs of fn (its result released outside the timing)."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def best_with_release(fn, repeat):
    """The same, the release of fn's result counted."""
    def run():
        fn()
    return best(run, repeat)


def per_call(fn, calls, repeat):
    def run():
        for i in range(calls):
            fn(i)
    return best(run, repeat) / calls


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slots", type=int, default=10**5)
    parser.add_argument("--big", type=int, default=10**6)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--calls", type=int, default=2000, help="calls per timed run on the big vector")
    args = parser.parse_args()

    root = vantrel.PathTrie()
    nodes = [root.get_path_trie(i % 29) for i in range(29)] + [root]
    n, b = args.slots, args.batch
    # One root per slot, as the streams of batch decodes are: the list's
    # slices then touch as many distinct objects as a user's list of roots.
    streams = [vantrel.PathTrie() for _ in range(n)]
    lst = list(streams)
    tv = vantrel.TrieVector(streams)
    dv = vantrel.DoubleVector([float(i) for i in range(n)])
    # A list that repeats 30 node objects: its slices stay in the cache.
    few = [nodes[i % len(nodes)] for i in range(n)]
    loops = {
        "list": lambda: [lst[i:i + b] for i in range(0, n, b)],
        "list of 30": lambda: [few[i:i + b] for i in range(0, n, b)],
        "TrieVector": lambda: [tv[i:i + b] for i in range(0, n, b)],
        "DoubleVector": lambda: [dv[i:i + b] for i in range(0, n, b)],
    }
    made = {name: best(loop, args.repeat) for name, loop in loops.items()}
    whole = {name: best_with_release(loop, args.repeat) for name, loop in loops.items()}
    print(f"{n} slots cut into batches of {b} by slicing (best of {args.repeat})")
    print(f"{'':<14}{'ms':>9}{'x list':>9}{'ms, freed too':>16}{'x list':>9}")
    for name in loops:
        print(f"{name:<14}{made[name] * 1e3:>9.2f}{made[name] / made['list']:>8.2f}x"
              f"{whole[name] * 1e3:>16.2f}{whole[name] / whole['list']:>8.2f}x")
    del tv, dv, lst, few, streams
    gc.collect()

    m = args.big
    big = vantrel.TrieVector(nodes)
    big.reserve(m)
    before = resident()
    big.resize(m, root)  # the vector's own 8 bytes a slot, and the slot table
    per_slot = (resident() - before) / (m - len(nodes))
    print(f"\n{m} slots: resident growth {per_slot:.1f} bytes a slot, {per_slot - 8:.1f} beside the vector's 8")

    big_list = [nodes[i % len(nodes)] for i in range(len(big))]
    size = len(big)
    calls = args.calls
    figures = [
        ("read tv[i:i+16]", lambda i: big[i * 7:i * 7 + 16], lambda i: big_list[i * 7:i * 7 + 16]),
        ("del tv[-1:]; append", lambda i: (big.__delitem__(slice(-1, None)), big.append(root)),
         lambda i: (big_list.__delitem__(slice(-1, None)), big_list.append(root))),
        ("tv[i:i+1] = [root]", lambda i: big.__setitem__(slice(i * 7, i * 7 + 1), [root]),
         lambda i: big_list.__setitem__(slice(i * 7, i * 7 + 1), [root])),
    ]
    print(f"\non {size} slots, per call (best of {args.repeat} x {calls})")
    print(f"{'':<22}{'TrieVector us':>15}{'list us':>10}")
    for name, on_tv, on_list in figures:
        print(f"{name:<22}{per_call(on_tv, calls, args.repeat) * 1e6:>15.3f}"
              f"{per_call(on_list, calls, args.repeat) * 1e6:>10.3f}")


if __name__ == "__main__":
    main()
