#!/usr/bin/env bash
# Builds the optimised program and the benchmark, then compares a full quiz
# run with curl's floor, plain and with a 50 ms delay per reply and connection.
# Extra arguments go to both runs (e.g. --runs 25).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVATH_TESTS=ON -DQUORVATH_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target quorvath quiz_bench >/dev/null
build/bench/bench/quiz_bench "$@"
echo
build/bench/bench/quiz_bench --delay 50 "$@"
