#!/usr/bin/env bash
# Installs what is missing, then runs every check, or only the stages named on
# the command line (`scripts/test.sh --help` lists them). Each stage is a
# script that can also be run alone: the checks under tests/ say what they
# prove in their first lines. One line per step with the time since the
# start; every command's full output goes to a log under build/logs/, which
# is named if something fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source tests/lib/checks.sh
source scripts/lib/test-run.sh

STAGES=(format unit e2e local-server includes recipe package demo windows release fuzz sanitize)

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh [STAGE...]

Installs the Debian packages that are missing, then runs the named stages in
this order (all of them when none is named, as CI does), and ends with a
table of the time each stage took:

  format    clang-format --dry-run over every source
  unit      the unit tests (the dev preset: build/dev)
  e2e       the end-to-end tests of the Linux program (build/dev)
  local-server
            tests/local_server/check-llama-server.sh: the program against
            a real llama-server from Debian's package (its root made once)
  includes  scripts/check-includes: no include from a layer above, none unused
  recipe    tests/install/check-recipe.sh: the README's install recipe (with
            the release stage: in the unpacked source tarball, there)
  package   scripts/package.sh, then tests/package/check-deb.sh (with the
            release stage: on the release's own .deb, built once there)
  demo      tests/demo/check-demo.sh: the offline try-out
  windows   tests/windows/check-windows.sh: the cross build, under wine
  release   scripts/release.sh, then tests/package/check-debian-releases.sh
            (clean Debian 12 and 13 roots, side by side, in the background
            until the sanitize stage or the end),
            tests/release/check-reproducible.sh (built again elsewhere,
            compared), tests/release/check-source-tarball.sh and
            tests/release/check-signatures.sh (throw-away keys)
  fuzz      each fuzz target for FUZZ_SECONDS (default 60) seconds
  sanitize  unit and end-to-end tests under ASan and UBSan (build/sanitize)
USAGE
}

wanted=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *)
      [[ " ${STAGES[*]} " == *" $arg "* ]] || { echo "unknown stage: $arg" >&2; usage >&2; exit 2; }
      wanted+=("$arg") ;;
  esac
done
[[ ${#wanted[@]} -gt 0 ]] || wanted=("${STAGES[@]}")
runs() { [[ " ${wanted[*]} " == *" $1 "* ]]; }

begins dependencies
stage "dependencies (Debian packages; the first run also adds deb-src entries)"
scripts/install-deps.sh test

if runs format; then
  begins format
  stage "formatting (.clang-format)"
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
fi

if runs unit; then
  begins unit
  build_dev
  stage "unit tests"
  run_ctest --preset dev -L unit -j"$jobs"
fi

if runs e2e; then
  begins e2e
  build_dev
  stage "end-to-end tests"
  run_ctest --preset dev -L e2e -j"$jobs"
fi

if runs local-server; then
  begins local-server
  build_dev
  tests/local_server/check-llama-server.sh
fi

if runs includes; then
  begins includes
  stage "includes: no include from a layer above, every project header included is used"
  scripts/check-includes
fi

# With the release stage, the recipe runs in the unpacked source tarball,
# which holds the commit's files as this stage's scratch copy does.
if runs recipe && ! runs release; then
  begins recipe
  tests/install/check-recipe.sh
fi

# With the release stage, the package is checked on the release's own .deb,
# the same bytes, built once there instead of twice.
if runs package && ! runs release; then
  begins package
  build_dev
  stage "Debian package: scripts/package.sh, without the tests during the build (nocheck)"
  deb="$(DEB_BUILD_OPTIONS=nocheck scripts/package.sh | tail -n 1)"
  tests/package/check-deb.sh "$deb"
fi

if runs demo; then
  begins demo
  tests/demo/check-demo.sh
fi

if runs windows; then
  begins windows
  build_dev
  tests/windows/check-windows.sh
fi

if runs release; then
  begins release
  build_dev
  stage "release: built by scripts/release.sh"
  first="$(scripts/release.sh | tail -n 1)"
  start_debian_roots "$first"
  tests/release/check-reproducible.sh "$first" >/dev/null
  if runs package; then
    begins package
    stage "Debian package: the release's .deb (scripts/package.sh, nocheck), checked"
    tests/package/check-deb.sh "$(ls "$first"/quorvath_*_amd64.deb)"
    begins release
  fi
  tests/release/check-source-tarball.sh "$first"/quorvath-*.tar.gz
  tests/release/check-signatures.sh >/dev/null
fi

if runs fuzz; then
  begins fuzz
  stage "fuzz targets, ${FUZZ_SECONDS:-60} s each, side by side"
  run_fuzz_targets
fi

if runs sanitize; then
  begins sanitize
  stage "build under AddressSanitizer and UndefinedBehaviorSanitizer (the sanitize preset)"
  quietly cmake --preset sanitize
  build --preset sanitize -j"$jobs"
  finish_debian_roots
  begins sanitize
  stage "unit and end-to-end tests under the sanitizers"
  run_ctest --preset sanitize -j"$jobs"
fi

finish_debian_roots
begins end
stage "all tests passed: ${wanted[*]}"
time_table
