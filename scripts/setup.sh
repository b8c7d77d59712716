#!/usr/bin/env bash
# Installs what building vantrel needs, skipping what is already there:
# Debian packages (compiler, make, native libraries, Debian's python3 with its
# headers and venv module) with apt, then a virtual environment in .venv made
# from Debian's /usr/bin/python3 with the PyPI packages every build uses (the
# binding generator, cmake, ninja). With --test it also installs the test-only
# packages (pytest, numpy, greenlet and the kenlm module, a test oracle that
# compiles from source) in a step of their own, so a failure there never
# blocks the example.
#
#   bash scripts/setup.sh [--test]
#
# Whichever python3 comes first on PATH, the other scripts build and run with
# .venv/bin/python: Debian's own interpreter refuses pip installs (externally
# managed), and nothing goes into it or into any other interpreter outside .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

with_test=0
case "${1-}" in
  "") ;;
  --test) with_test=1 ;;
  *) echo "usage: bash scripts/setup.sh [--test]" >&2; exit 2 ;;
esac

# make: PyPI packages that compile from source (kenlm) drive CMake's
# "Unix Makefiles" generator. libgtest-dev and libbenchmark-dev: a default
# CMake configure builds the test and benchmark programs too.
debian_packages=(g++ make python3 python3-dev python3-venv libfst-dev zlib1g-dev libbz2-dev
  libgtest-dev libbenchmark-dev)

say() { echo "setup: $*"; }

# run_logged LOG COMMAND...: the command's output goes to LOG; on failure its
# last lines are shown and LOG is kept.
run_logged() {
  local log=$1; shift
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: '$*' failed; its last lines:" >&2
    tail -n 25 "$log" | sed 's/^/    /' >&2
    echo "setup: its whole output is in $log" >&2
    exit 1
  fi
}

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: this script installs with Debian's apt, which is not here. Install the" >&2
  echo "setup: equivalents of these Debian packages, then run the command again:" >&2
  echo "    ${debian_packages[*]}" >&2
  exit 1
fi
missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  # Decided before anything is changed: without root there is sudo, or a
  # message with the line to run as root.
  as_root=(env)
  if [ "$(id -u)" -ne 0 ]; then
    why=""
    if ! command -v sudo >/dev/null 2>&1; then
      why="sudo is not installed"
    elif sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    elif [ -t 0 ]; then
      say "installing Debian packages needs root; asking sudo"
      if sudo -v; then as_root=(sudo); else why="sudo refused (user $(id -un))"; fi
    else
      why="sudo does not let user $(id -un) run commands as root without a password, and there is no terminal to ask for one"
    fi
    if [ -n "$why" ]; then
      {
        echo "setup: these Debian packages are missing: ${missing[*]}"
        echo "setup: installing them needs root, and $why. As root, run:"
        echo
        echo "    apt-get update && apt-get install -y ${missing[*]}"
        echo
        echo "setup: then run this command again."
      } >&2
      exit 1
    fi
  fi
  log=$(mktemp "${TMPDIR:-/tmp}/vantrel-setup-apt.XXXXXX")
  say "installing Debian packages with apt-get: ${missing[*]}"
  say "(on a bare system about 100 MB to download, 400 MB installed, under a minute on a fast connection; output goes to $log)"
  run_logged "$log" "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -q
  run_logged "$log" "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  rm -f "$log"
  say "Debian packages installed"
fi

# Debian's interpreter by its path: a pyenv or other python3 earlier on PATH
# would lack Debian's python3-dev headers and could change under the venv.
system_python=/usr/bin/python3
venv=.venv
venv_python=$venv/bin/python
# A venv whose interpreter no longer runs (Debian's python3 upgraded to a new
# minor version, a copied checkout) is made again.
if [ -x "$venv_python" ] && ! "$venv_python" -c 'import sys' >/dev/null 2>&1; then
  say "$venv does not run, making it again"
  rm -rf "$venv"
fi
if [ ! -x "$venv_python" ]; then
  say "making $venv from $system_python"
  "$system_python" -m venv "$venv"
fi

# pip_install WHAT REQUIREMENT...: installs the requirements into .venv unless
# every one is there (at its pinned version, if any). pip's own output shows.
pip_install() {
  local what=$1; shift
  "$venv_python" - "$@" <<'PY' && return 0
import sys
from importlib import metadata
for req in sys.argv[1:]:
    name, _, version = req.partition("==")
    try:
        installed = metadata.version(name)
    except metadata.PackageNotFoundError:
        sys.exit(1)
    if version and installed != version:
        sys.exit(1)
PY
  # A venv made while python3-venv was missing has no pip.
  if ! "$venv_python" -m pip --version >/dev/null 2>&1; then
    say "$venv has no pip, making it again"
    rm -rf "$venv"
    "$system_python" -m venv "$venv"
  fi
  say "installing $what into $venv: $*"
  if ! "$venv_python" -m pip install --disable-pip-version-check "$@"; then
    echo "setup: pip failed (its messages are above); nothing outside $venv was changed" >&2
    exit 1
  fi
}

# The swig release is pinned: the generated module's runtime must stay the same.
pip_install "the build tools (wheels, about 30 MB, well under a minute)" swig==4.4.1 cmake ninja
if [ "$with_test" -eq 1 ]; then
  # kenlm (a test oracle only, never linked) comes as source and compiles here
  # against python3-dev, zlib and bzip2 with make.
  pip_install "the test packages (kenlm compiles from source: about a minute)" pytest numpy greenlet kenlm
fi
