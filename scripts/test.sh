#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# formatting check, the Debian package (installed into a scratch folder and
# run through a quiz), the offline demo, the Windows program cross-built and
# tested under wine, and each fuzz target for FUZZ_SECONDS (default 60).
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

step "Debian package"
deb="$(scripts/package.sh | tail -n 1)"
dpkg-deb -I "$deb"
depends="$(dpkg-deb -f "$deb" Depends)"
if grep -Eq -- '-dev|gtest|gmock|httplib|clang|openssl \(|brotli' <<<"$depends"; then
  echo "the package depends on a build or test package: $depends" >&2
  exit 1
fi
scratch="$(mktemp -d)"
dpkg-deb -x "$deb" "$scratch"
for doc in README.ja.md copyright; do
  [[ -s "$scratch/usr/share/doc/quorvath/$doc" ]] || { echo "missing doc: $doc" >&2; exit 1; }
done
# Ubuntu 22.04 has glibc 2.35: nothing newer may be needed.
newest_glibc="$(objdump -T "$scratch/usr/bin/quorvath" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)"
if [[ "$(printf '%s\nGLIBC_2.35\n' "$newest_glibc" | sort -V | tail -n 1)" != "GLIBC_2.35" ]]; then
  echo "the program needs $newest_glibc" >&2
  exit 1
fi
QUORVATH_UNDER_TEST="$scratch/usr/bin/quorvath" build/test/tests/e2e_tests \
  --gtest_filter='QuizE2E.WholeDialogueOfOneQuiz:ApiKeyE2E.FirstRunTrimsSavesAndUsesTheAcceptedKey'
rm -rf "$scratch"

step "offline demo through a pipe"
demo_tmp="$(mktemp -d)"
demo_out="$(mktemp)"
printf 'sk-test-offline\n1\na\nb\nc\nd\ne\nn\n' | TMPDIR="$demo_tmp" scripts/demo.sh >"$demo_out"
grep -q '【最終結果】' "$demo_out" || { cat "$demo_out"; echo "the demo did not finish a quiz" >&2; exit 1; }
if [[ -n "$(ls -A "$demo_tmp")" ]]; then
  echo "the demo left files behind: $(ls -A "$demo_tmp")" >&2
  exit 1
fi
if pgrep -f 'tests/fake_openai --port 0' >/dev/null; then
  echo "the demo left its fake service running" >&2
  exit 1
fi
rm -rf "$demo_tmp" "$demo_out"
echo "the demo ran a quiz and left nothing behind"

step "Windows: cross-build, then the unit and end-to-end tests under wine"
windows_exe="$(scripts/build-windows.sh | tail -n 1)"
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
ctest --test-dir build/windows --output-on-failure
QUORVATH_WINDOWS_EXE="$windows_exe" build/test/tests/windows_e2e_tests
wineserver -k || true
rm -rf "$WINEPREFIX"
unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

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
