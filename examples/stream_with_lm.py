"""Streaming CTC decoding with a word language model and a hot word.

A synthetic acoustic model produces frame-by-frame label distributions for a
few English sentences. The example
  1. streams one utterance chunk by chunk through ctc_beam_search_decoder with
     a word-level ARPA model (examples/data/en3-small.arpa) and a hot word,
     printing the partial best hypothesis after every chunk and the final text;
  2. decodes several streams at once, chunk by chunk, with
     ctc_beam_search_decoder_batch;
  3. shows why a word lexicon needs candidates kept up to a cumulative
     0.99999 and mass_cutoff 0.99999 (or 1.0): with the usual 0.999 an
     out-of-vocabulary word cuts the rest of the utterance off.

Run from the repository after building (see the README):
    VANTREL_BUILD_DIR=build .venv/bin/python examples/stream_with_lm.py
"""
import json
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def _import_vantrel():
    build = os.environ.get("VANTREL_BUILD_DIR", os.path.join(REPO, "build"))
    for path in (build, os.path.join(build, "python")):
        if os.path.isfile(os.path.join(path, "vantrel.py")):
            sys.path.insert(0, os.path.abspath(path))
            break
    try:
        import vantrel
    except ImportError as e:
        if e.name not in ("vantrel", "_vantrel"):
            raise
        sys.exit(f"{os.path.basename(__file__)}: cannot import vantrel ({e}).\n"
                 f"Build it first, from {REPO}:\n"
                 "    bash scripts/run_example.sh    # installs what is missing, builds build/python, runs this\n"
                 "or install it into this interpreter's environment with `pip install .`, or point\n"
                 "VANTREL_BUILD_DIR at a build folder. Run it with the interpreter the module was\n"
                 "built for (.venv/bin/python for the scripts' builds).")
    return vantrel


vantrel = _import_vantrel()

MODEL = os.path.join(HERE, "data", "en3-small.arpa")
with open(os.path.join(HERE, "data", "en3-small.labels.json")) as f:
    LABELS = json.load(f)  # 29 labels: blank "_", space " ", a-z, "'"
BLANK, SPACE = 0, LABELS.index(" ")

# Letters the synthetic acoustic model confuses.
CONFUSABLE = {"k": "c", "c": "k", "o": "a", "a": "e", "e": "i", "i": "e", "t": "d", "d": "t",
              "n": "m", "m": "n", "s": "z", "r": "l", "l": "r", "f": "v", "p": "b", "b": "p"}


def synthetic_frames(text, rng, clarity=0.75, tail=0.002):
    """Full distributions over the 29 labels: two frames per character (the
    character, then mostly blank), a confusable letter taking a share, and a
    thin tail spread over every label, as a softmax output has. A clarity
    near 1 gives the peaky frames of a well-trained model."""
    frames = []
    for ch in text:
        target = LABELS.index(ch)
        p = clarity if clarity > 0.99 else min(0.97, max(0.3, rng.gauss(clarity, 0.1)))
        for first in (True, False):
            dist = [tail / len(LABELS)] * len(LABELS)
            main = p if first else (1.0 - p) * 0.5
            dist[target] += main
            dist[BLANK] += (1.0 - p) * 0.5 if first else p
            other = CONFUSABLE.get(ch)
            if other:
                dist[LABELS.index(other)] += (1.0 - p) * 0.4
            total = sum(dist)
            frames.append([x / total for x in dist])
    return frames


def frame_of(probs, tail=1e-4):
    """One frame with the given label probabilities; blank takes the rest."""
    dist = [tail] * len(LABELS)
    for ch, p in probs.items():
        dist[LABELS.index(ch)] = p
    dist[BLANK] += 1.0 - sum(dist)
    return dist


def prune(frame, cutoff):
    """Most probable candidates first, kept until their mass reaches cutoff
    (all 29 labels when it never does): natural-log probabilities and ids."""
    order = sorted(range(len(frame)), key=lambda i: -frame[i])
    probs, ids, mass = [], [], 0.0
    for i in order:
        probs.append(math.log(frame[i]))
        ids.append(i)
        mass += frame[i]
        if mass >= cutoff:
            break
    return probs, ids


def chunks(frames, size, cutoff):
    for start in range(0, len(frames), size):
        pruned = [prune(f, cutoff) for f in frames[start:start + size]]
        yield [p for p, _ in pruned], [i for _, i in pruned]


def text_of(result):
    return vantrel.map_sent(result[0][1], LABELS) if result else ""


def main():
    rng = random.Random(7)
    beam = 16
    cutoff = 0.99999  # why this high: step 3 below
    scorer = vantrel.Scorer(0.5, 1.5, MODEL, LABELS)  # alpha, beta, model, alphabet
    print(f"model: order {scorer.get_max_order()}, {scorer.get_dict_size()} lexicon words, "
          f"{'character' if scorer.is_character_based() else 'word'}-based")
    # Character-mode hot word: +3.0 (natural log) when a prefix ends in it.
    hot = vantrel.HotWordsScorer({"turing": 3.0}, LABELS, 10, SPACE, True)

    # 1. One stream, chunk by chunk. The speaker's first "t" sounds more like
    # a "d", and the model knows "during" far better than "turing".
    sentence = "turing was a great mind "
    frames = synthetic_frames(sentence, rng, clarity=0.85)
    frames[0] = frame_of({"t": 0.40, "d": 0.45})
    print(f"\n1. streaming {len(frames)} frames of {sentence.strip()!r} in chunks of 10")
    root = vantrel.PathTrie()  # the stream's state: keep it for every chunk
    for n, (probs, ids) in enumerate(chunks(frames, 10, cutoff)):
        result = vantrel.ctc_beam_search_decoder(probs, ids, root, n == 0, beam, BLANK, SPACE,
                                                 cutoff, scorer, hot)
        print(f"   chunk {n:2d}: {text_of(result)!r}")
    print(f"   final text: {text_of(result).strip()!r}")
    whole = next(chunks(frames, len(frames), cutoff))
    for name, lm, hw in (("language model only", scorer, None), ("no scorers", None, None)):
        other = vantrel.ctc_beam_search_decoder(*whole, vantrel.PathTrie(), True, beam, BLANK, SPACE,
                                                cutoff, lm, hw)
        print(f"   ({name}: {text_of(other).strip()!r})")

    # 2. Several streams in one call per chunk.
    sentences = ["the camera tracks down a street ", "come over to the dark side ",
                 "i know some people are terrified of the bomb "]
    streams = [list(chunks(synthetic_frames(s, rng), 10, cutoff)) for s in sentences]
    roots = [vantrel.PathTrie() for _ in sentences]  # keep them alive while decoding
    trie_vector = vantrel.TrieVector(roots)
    print(f"\n2. {len(sentences)} streams with ctc_beam_search_decoder_batch")
    results = [()] * len(sentences)
    for n in range(max(len(s) for s in streams)):
        live = [i for i, s in enumerate(streams) if n < len(s)]
        batch = vantrel.ctc_beam_search_decoder_batch(
            [streams[i][n][0] for i in live], [streams[i][n][1] for i in live],
            vantrel.TrieVector([roots[i] for i in live]) if len(live) < len(roots) else trie_vector,
            [n == 0] * len(live), beam, 3, BLANK, SPACE, cutoff, scorer)
        for i, result in zip(live, batch):
            results[i] = result
    for i, result in enumerate(results):
        print(f"   stream {i}: {text_of(result).strip()!r}")

    # 3. Candidate mass and the lexicon.
    print("\n3. an out-of-vocabulary word ('zorblax') under the word lexicon")
    oov = "the dark zorblax side of the camera "
    frames = synthetic_frames(oov, random.Random(3), clarity=0.9995, tail=0.0002)
    for prune_at, mass_cutoff in ((0.999, 0.999), (0.99999, 0.99999), (0.99999, 1.0)):
        probs, ids = next(chunks(frames, len(frames), prune_at))
        result = vantrel.ctc_beam_search_decoder(probs, ids, vantrel.PathTrie(), True, beam, BLANK,
                                                 SPACE, mass_cutoff, scorer)
        print(f"   candidates to {prune_at}, mass_cutoff {mass_cutoff}: {text_of(result).strip()!r}")
    print("   With a word-based Scorer every prefix whose next label the lexicon refuses loses that\n"
          "   frame's mass; cutting candidates at 0.999 can leave no allowed label at an unknown\n"
          "   word and the rest of the utterance is lost. Keep candidates up to 0.99999 (all 29\n"
          "   labels where needed) and pass mass_cutoff 0.99999 or 1.0.")


if __name__ == "__main__":
    main()
