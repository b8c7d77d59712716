#!/usr/bin/env bash
# Builds vantrel and runs every test: the C++ suites (release, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded suites under
# ThreadSanitizer) and the Python suite against the freshly built extension.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
source scripts/env.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/cpp/tsan.supp"

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_tools[@]}" "${cmake_python[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== python tests"
VANTREL_BUILD_DIR="$PWD/build" VANTREL_LM_QUERY="$PWD/build/bench/lm_query" \
  "$python" -m pytest tests/python -q -p no:cacheprovider

echo "== address + undefined behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_PYTHON=OFF \
  -DVANTREL_BUILD_EXAMPLES=OFF "${cmake_tools[@]}" >/dev/null
# lm_query stays in this build: the model fixtures run through it under the sanitizers.
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== python tests against the extension built with the address + undefined behaviour sanitizers"
# The interpreter is not instrumented: the runtime is preloaded (with the C++
# library, whose exceptions it intercepts), the subprocess cases inherit it,
# and the interpreter's own leaks at exit are not ours to report. Unoptimised:
# the generated wrapper compiles in a quarter of the time and the suite stays short.
cmake -S . -B build-asan-py -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_TESTS=OFF \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_EXAMPLES=OFF "${cmake_tools[@]}" "${cmake_python[@]}" >/dev/null
cmake --build build-asan-py -j "$jobs" --target vantrel
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' build-asan-py/CMakeCache.txt)
LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1 \
  VANTREL_BUILD_DIR="$PWD/build-asan-py" VANTREL_LM_QUERY="$PWD/build/bench/lm_query" \
  "$python" -m pytest tests/python -q -p no:cacheprovider

echo "== thread sanitizer (thread pool and batch suites)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_SANITIZE=thread -DVANTREL_BUILD_PYTHON=OFF \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_EXAMPLES=OFF "${cmake_tools[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target decoder_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(ThreadPool|BatchDecode|MapText)\.'
