# Sourced by the other scripts, from the top folder, after scripts/setup.sh:
# puts the project's virtual environment first on PATH (its cmake, ninja, swig
# and pytest) and names its interpreter and tools for CMake, so a build and
# the tests that load its module use the same Python whichever python3 comes
# first on the caller's PATH.
venv="$PWD/.venv"
export PATH="$venv/bin:$PATH"
python="$venv/bin/python"
# For every build, and for builds of the Python module.
cmake_tools=(-DCMAKE_MAKE_PROGRAM="$venv/bin/ninja")
cmake_python=(-DPython3_EXECUTABLE="$python" -DSWIG_EXECUTABLE="$venv/bin/swig")
