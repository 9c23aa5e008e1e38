# Sourced by the check scripts under tests/ (after scripts/lib/progress.sh):
# what more than one of them needs.

# Fails unless FILES ("<SHA256>  ./<path>" lines, sorted by path), read from
# WHERE, are the files that the bill of materials BILL says ARTIFACT holds.
matches_bill() {
  local bill="$1" artifact="$2" files="$3" where="$4"
  if ! diff <(python3 tests/release/spdx_files.py "$bill" "$artifact") - <<<"$files" >&2; then
    echo "the files $where (>) are not the ones the bill of materials lists (<)" >&2
    exit 1
  fi
}

# copy_source DEST: the source as it stands, without what builds write.
source scripts/lib/source-tree.sh

# Runs a command without the compiler cache that scripts/test.sh lends every
# build through CMake's launcher variables: a build that must prove what the
# compiler makes of the source, elsewhere, or one in a clean root without
# ccache, compiles everything anew.
without_compiler_cache() {
  env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER "$@"
}

# Runs a ctest suite; its summary is shown, its whole output is in the log.
run_ctest() {
  local out
  out="$(mktemp)"
  if ! ctest "$@" --output-on-failure >"$out" 2>&1; then
    cat "$out" >>"$PROGRESS_LOG"
    grep -E -A 30 '\*\*\*Failed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)' "$out" | head -n 80 >&2 || true
    rm -f "$out"
    fail_with_log "ctest $*"
  fi
  cat "$out" >>"$PROGRESS_LOG"
  grep -E 'tests passed|tests failed' "$out"
  rm -f "$out"
}

# Brings the dev build (build/dev) up to date: the checks that run the
# tests' fake service use its programs.
need_dev_build() {
  stage "the dev build (build/dev), brought up to date"
  [[ -f build/dev/CMakeCache.txt ]] || quietly cmake --preset dev
  build --preset dev -j"$(nproc)"
}

# The URI that this machine's apt fetches the packages of the Debian release
# code-named NAME from (whether its sources say "bookworm" or "stable").
mirror_of() {
  apt-get indextargets --format '$(REPO_URI)' "Codename: $1" 'Identifier: Packages' | head -n 1
}

# The code name of this machine's own Debian release.
host_release() {
  (. /etc/os-release && echo "$VERSION_CODENAME")
}
