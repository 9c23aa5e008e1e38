#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# formatting check, and each fuzz target for FUZZ_SECONDS (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh test

step "format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror "${sources[@]}"

step "build and test (warnings are errors)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j"$jobs" >/dev/null
ctest --test-dir build/test -j"$jobs" --output-on-failure

step "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVATH_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure

step "fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DQUORVATH_FUZZ=ON \
  -DQUORVATH_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$jobs" >/dev/null
for target in build/fuzz/fuzz/fuzz_*; do
  name="${target##*/fuzz_}"
  corpus="$(mktemp -d)"
  log="$(mktemp)"
  if ! "$target" -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix=build/fuzz/ "$corpus" "fuzz/seeds/$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  echo "$name: $(tail -n 1 "$log")"
  rm -rf "$corpus" "$log"
done

step "all tests passed"
