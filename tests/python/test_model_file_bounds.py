"""Hostile model files: a small compressed file that expands to one endless
line or word, or an endless device, must be refused after reading about one
line's worth, with a short message, instead of costing its expanded size.

Each load runs in a fresh interpreter whose peak resident memory is read
afterwards; the bombs are built in the test's temporary folder.
"""
import bz2
import json
import zlib

import pytest

from conftest import SANITIZED, WORD_ALPHABET, cap_address_space, run_python

MIB = 1 << 20
EXPANDED = 1 << 30  # what each bomb decompresses to
PEAK_LIMIT_KB = 200 * 1024
HEADER = b"\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1\t"


def gzip_member(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


def write_bomb(path, head, member):
    """head, then 1 MiB of one byte repeated until EXPANDED bytes in all, as
    concatenated gzip members or bzip2 streams (a valid file either way, and
    quick to build: the repeated member is compressed once)."""
    chunk = b"a" * MIB
    with open(path, "wb") as out:
        out.write(member(head + chunk))
        repeated = member(chunk)
        for _ in range(EXPANDED // MIB - 1):
            out.write(repeated)


LOAD = """
    import json, resource
    # A reader that keeps the whole line would take gigabytes: stop it early.
    {cap}
    import vantrel
    try:
        vantrel.Scorer(1.0, 0.0, {path!r}, {alphabet!r})
        error = None
    except BaseException as e:
        error = [type(e).__name__, str(e)]
    print(json.dumps({{"error": error,
                      "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}}))
"""


def load_in_child(path):
    done = run_python(LOAD.format(path=str(path), alphabet=WORD_ALPHABET,
                                   cap=cap_address_space(3)))
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name, head, member, message", [
    # No newline anywhere: the first line never ends.
    ("line.arpa.gz", b"", gzip_member, "Line longer than 1048576 bytes (1 MiB)"),
    # A valid start, then a unigram word that never ends.
    ("word.arpa.bz2", HEADER, bz2.compress, "Word longer than 1048576 bytes (1 MiB)"),
])
def test_compressed_bomb_is_refused_in_bounded_memory(tmp_path, name, head, member, message):
    path = tmp_path / name
    write_bomb(path, head, member)
    assert path.stat().st_size < 2 * MIB
    result = load_in_child(path)
    assert result["error"] is not None, "the bomb loaded"
    kind, text = result["error"]
    assert kind == "RuntimeError", text[:300]
    assert message in text
    assert str(path) in text and ", line " in text
    assert "a" * 101 not in text and "... [cut]" in text
    assert len(text) < 600 + len(str(path))
    assert SANITIZED or result["peak_kb"] < PEAK_LIMIT_KB


def test_endless_device_is_refused_in_bounded_memory():
    result = load_in_child("/dev/zero")
    assert result["error"] is not None
    kind, text = result["error"]
    assert kind == "RuntimeError" and "Line longer than 1048576 bytes (1 MiB)" in text, text[:300]
    assert len(text) < 600
    assert SANITIZED or result["peak_kb"] < PEAK_LIMIT_KB
