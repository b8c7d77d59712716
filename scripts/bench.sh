#!/usr/bin/env bash
# Builds the benchmark programs (and the Python module, which
# bench/binding_bench.py imports) into build/, then runs decoder_bench and
# scorer_bench. Arguments go to both programs, e.g. --benchmark_min_time=0.05
# (seconds, a bare number) or --benchmark_filter=-LongStream. The set-up
# includes the test packages: binding_bench.py uses numpy and
# scorer_load_bench.py the kenlm module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
source scripts/env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${cmake_tools[@]}" "${cmake_python[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target decoder_bench scorer_bench lm_binary_bench lm_query \
  scorer_load vantrel
build/bench/decoder_bench "$@"
build/bench/scorer_bench "$@"
