"""Shared set-up of the Python tests: import path, label alphabets, models.

The extension is imported from the build folder: $VANTREL_BUILD_DIR (either
the CMake build root or its `python` subfolder), else <repo>/build/python;
when neither holds the module, an installed `vantrel` is used.
"""
import os
import queue
import subprocess
import sys
import textwrap

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
LM_FIXTURES = os.path.join(REPO, "tests", "data", "lm-fixtures")


def _module_dir():
    candidates = []
    env = os.environ.get("VANTREL_BUILD_DIR")
    if env:
        candidates += [env, os.path.join(env, "python")]
    candidates.append(os.path.join(REPO, "build", "python"))
    for path in candidates:
        if os.path.isfile(os.path.join(path, "vantrel.py")):
            return os.path.abspath(path)
    return None


MODULE_DIR = _module_dir()
if MODULE_DIR and MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)

# Blank, space, then the letters of the test models' words.
WORD_ALPHABET = ["_", " ", "a", "b", "c", "d", "g", "o", "t"]
WORD_ARPA = os.path.join(DATA, "words2.arpa")
CHAR_ARPA = os.path.join(DATA, "chars2.arpa")


def labels_of(text, alphabet=WORD_ALPHABET):
    return [alphabet.index(ch) for ch in text]


# Under the sanitizers (their runtime preloaded) the extension reserves
# terabytes of address space for shadow memory, and its resident size counts
# that shadow and the freed-memory quarantine: resource caps and peak-memory
# bounds only hold for the plain build.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def cap_address_space(gib):
    """A line for a child program: cap its address space (plain build only)."""
    if SANITIZED:
        return "pass"
    return f"import resource; resource.setrlimit(resource.RLIMIT_AS, ({gib} << 30, {gib} << 30))"


class Source:
    """Items put in a queue, drained by a generator __iter__; counts its calls."""

    def __init__(self, items):
        self.queue, self.iters = queue.Queue(), 0
        for item in items:
            self.queue.put(item)

    def __iter__(self):
        self.iters += 1
        while not self.queue.empty():
            yield self.queue.get()


# The child's signal state, whatever the runner's: a runner started in the
# background of a script (or by nohup) ignores SIGINT, and an interpreter that
# inherits that installs no KeyboardInterrupt handler; an ignored SIGCHLD
# leaves waitpid nothing to wait for; a blocked signal is never delivered.
# One line, so the code's own line numbers stay as written.
SIGNAL_STATE = ("import signal as _s; _s.signal(_s.SIGINT, _s.default_int_handler); "
                "_s.signal(_s.SIGCHLD, _s.SIG_DFL); _s.pthread_sigmask(_s.SIG_SETMASK, ()); del _s")


def run_python(code, timeout=120, **env_extra):
    """Runs code in a fresh interpreter that imports vantrel; returns the result.

    The interpreter starts with Ctrl-C raising KeyboardInterrupt, SIGCHLD at
    its default and no signal blocked, however the tests were started. A child
    still running after `timeout` seconds is killed and
    subprocess.TimeoutExpired raised (a hang with the interpreter lock held
    ignores Ctrl-C, so only a kill ends it)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (MODULE_DIR, env.get("PYTHONPATH")) if p)
    env.update(env_extra)
    code = textwrap.dedent(code)
    # The code's first line is usually empty: the set-up takes its place.
    code = SIGNAL_STATE + (code if code.startswith("\n") else "\n" + code)
    return subprocess.run([sys.executable, "-c", code],
                          capture_output=True, text=True, env=env, timeout=timeout)


@pytest.fixture(scope="session")
def vt():
    import vantrel
    return vantrel


@pytest.fixture(scope="session")
def raw():
    import _vantrel
    return _vantrel


@pytest.fixture
def word_scorer(vt):
    return vt.Scorer(1.0, 0.5, WORD_ARPA, WORD_ALPHABET)


@pytest.fixture
def char_scorer(vt):
    return vt.Scorer(1.0, 0.0, CHAR_ARPA, WORD_ALPHABET)


@pytest.fixture
def lm_fixtures():
    if not os.path.isdir(LM_FIXTURES):
        pytest.fail("lm fixtures missing at " + LM_FIXTURES)
    return LM_FIXTURES
