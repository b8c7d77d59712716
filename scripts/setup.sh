#!/usr/bin/env bash
# Installs what building and testing vantrel needs, skipping what is already
# there: Debian packages (compiler, native libraries, Debian's python3 with its
# headers and venv module) with apt, then a virtual environment in .venv made
# from Debian's /usr/bin/python3 with the PyPI packages (the binding generator,
# cmake, ninja, the test tools). Whichever python3 comes first on PATH, the
# other scripts build and run with .venv/bin/python: Debian's own interpreter
# refuses pip installs (externally managed), and nothing goes into it or into
# any other interpreter outside .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(g++ python3 python3-dev python3-venv libfst-dev zlib1g-dev libbz2-dev libgtest-dev
  libbenchmark-dev)
missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Debian's interpreter by its path: a pyenv or other python3 earlier on PATH
# would lack Debian's python3-dev headers and could change under the venv.
system_python=/usr/bin/python3
venv=.venv
venv_python=$venv/bin/python
# A venv whose interpreter no longer runs (Debian's python3 upgraded to a new
# minor version, a copied checkout) is made again.
if [ -x "$venv_python" ] && ! "$venv_python" -c 'import sys' >/dev/null 2>&1; then
  echo "setup: $venv does not run, making it again"
  rm -rf "$venv"
fi
if [ ! -x "$venv_python" ]; then
  echo "setup: making $venv from $system_python"
  "$system_python" -m venv "$venv"
fi

# The swig release is pinned: the generated module's runtime must stay the same.
python_requirements=(swig==4.4.1 pytest numpy cmake ninja scikit-build-core kenlm)
if ! "$venv_python" - "${python_requirements[@]}" <<'PY'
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
then
  # kenlm (a test oracle only) comes as source and compiles here, against
  # python3-dev, zlib and bzip2.
  echo "setup: installing Python packages into $venv: ${python_requirements[*]}"
  "$venv_python" -m pip install -q --disable-pip-version-check "${python_requirements[@]}"
fi
