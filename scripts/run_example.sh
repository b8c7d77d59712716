#!/usr/bin/env bash
# Builds the Python extension and runs the example decode: a stream decoded
# chunk by chunk with a word language model and a hot word, then a batch.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_tools[@]}" "${cmake_python[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target vantrel
VANTREL_BUILD_DIR="$PWD/build" "$python" examples/stream_with_lm.py
