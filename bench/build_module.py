"""Puts the built module on sys.path for the Python benchmarks: $VANTREL_BUILD_DIR
(the build folder or its python/ folder), else build/ at the top of the clone."""
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_build = os.environ.get("VANTREL_BUILD_DIR", os.path.join(REPO, "build"))
for _path in (_build, os.path.join(_build, "python")):
    if os.path.isfile(os.path.join(_path, "vantrel.py")):
        sys.path.insert(0, os.path.abspath(_path))
        break
