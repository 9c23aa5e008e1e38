# Sourced by scripts/test.sh: the machinery beside its list of stages (the
# compiler cache, the time each stage took, the dev build made once, the fuzz
# targets side by side, the clean Debian roots in the background).
#
#   begins STAGE              # a stage (or its part) begins now, for the table
#   time_table                # the table of each stage's time, at the end
#   build_dev                 # the dev preset, built once for every stage that needs it
#   run_fuzz_targets          # each fuzz target for FUZZ_SECONDS, side by side
#   start_debian_roots DIR    # the roots on a copy of the release in DIR, in the background
#   finish_debian_roots       # waits for them; their failure ends the run

jobs="$(nproc)"
# A compiler cache kept between runs, so that a warm run compiles only what
# changed: every CMake build here takes it through the launcher variables,
# except those that must compile anew (without_compiler_cache).
export CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/quorvath/ccache" CCACHE_MAXSIZE=3G
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache

# When each stage began, for the table at the end: "name:seconds since 1970".
marks=()
begins() { marks+=("$1:$(date +%s)"); }
time_table() {
  local i name start end order=() total
  declare -A spent=()
  for ((i = 0; i + 1 < ${#marks[@]}; i++)); do
    name="${marks[i]%%:*}" start="${marks[i]##*:}" end="${marks[i + 1]##*:}"
    [[ -n "${spent[$name]+set}" ]] || order+=("$name")
    spent[$name]=$((${spent[$name]:-0} + end - start))
  done
  total=$((${marks[${#marks[@]} - 1]##*:} - ${marks[0]##*:}))
  echo "stage            time" >&2
  for name in "${order[@]}" all; do
    [[ "$name" == all ]] && spent[all]=$total
    printf '%-16s %3d:%02d\n' "$name" $((spent[$name] / 60)) $((spent[$name] % 60)) >&2
  done
  [[ -z "${roots_spent:-}" ]] ||
    printf '%-16s %3d:%02d  (from the release build on, beside the stages after it)\n' \
      "Debian roots" $((roots_spent / 60)) $((roots_spent % 60)) >&2
}

# The Debian roots take longest, and a good part of it is waiting on their
# tests: they start as soon as the release is built, on a copy of it (the
# signed release replaces build/release), in a session of their own so that
# an early end stops them, and run beside the release's other checks and the
# fuzz targets. The sanitizers' tests, which time the program, wait for them.
roots_pid=""
start_debian_roots() {
  roots_copy="$(mktemp -d)"
  cp "$1"/quorvath_*.dsc "$1"/quorvath_*.orig.tar.gz "$1"/quorvath_*.debian.tar.xz \
    "$1"/quorvath_*_amd64.deb "$roots_copy/"
  roots_began="$(date +%s)"
  setsid tests/package/check-debian-releases.sh "$roots_copy"/quorvath_*.dsc "$roots_copy"/quorvath_*_amd64.deb &
  roots_pid=$!
}
# The wait is the release stage's time; the caller begins its own stage again.
finish_debian_roots() {
  [[ -n "$roots_pid" ]] || return 0
  begins release
  stage "release: waiting for the Debian roots"
  local status=0
  wait "$roots_pid" || status=$?
  roots_pid=""
  rm -rf "$roots_copy"
  [[ $status -eq 0 ]] || exit "$status"
  roots_spent=$(($(date +%s) - roots_began))
}
trap '[[ -z "$roots_pid" ]] || { kill -TERM -- "-$roots_pid" 2>/dev/null || true; rm -rf "$roots_copy"; }' EXIT

# The dev preset, built once for every stage that needs it.
dev_built=false
build_dev() {
  $dev_built && return 0
  stage "build with warnings as errors (the dev preset: build/dev)"
  quietly cmake --preset dev
  build --preset dev -j"$jobs"
  dev_built=true
}

# Each fuzz target for FUZZ_SECONDS (default 60) seconds, side by side; a
# failing one shows the end of its log.
run_fuzz_targets() {
  local target name entry pids=()
  quietly cmake --preset fuzz
  build --preset fuzz -j"$jobs"
  for target in build/fuzz/fuzz/fuzz_*; do
    name="${target##*/fuzz_}"
    mkdir -p "build/fuzz/corpus-$name"
    "$target" -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus-$name" "fuzz/seeds/$name" >"build/logs/fuzz-$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    name="${entry#*:}"
    if ! wait "${entry%%:*}"; then
      tail -n 60 "build/logs/fuzz-$name.log" >&2
      fail_with_log "fuzz target $name (its log: build/logs/fuzz-$name.log)"
    fi
    echo "$name: $(tail -n 1 "build/logs/fuzz-$name.log")"
  done
}
