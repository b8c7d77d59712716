#!/usr/bin/env bash
# Installs what building and testing vantrel needs, skipping what is already
# there: Debian packages for the native libraries and tools, PyPI packages for
# the binding generator and the Python test tools.
set -euo pipefail

debian_packages=(g++ libfst-dev zlib1g-dev libbz2-dev libgtest-dev libbenchmark-dev)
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

# The swig release is pinned: the generated module's runtime must stay the same.
python_requirements=(swig==4.4.1 pytest numpy cmake ninja scikit-build-core kenlm)
if ! python3 - "${python_requirements[@]}" <<'PY'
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
  echo "setup: installing Python packages ${python_requirements[*]}"
  python3 -m pip install -q --disable-pip-version-check "${python_requirements[@]}"
fi
