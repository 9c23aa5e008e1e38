#!/usr/bin/env bash
# Outside git, the build's time is the newest changelog entry's, and a
# trailer it cannot read stops the build instead of falling back to the clock.
#   tests/release/reproducible_test.sh [SOURCE_DIR]
set -euo pipefail
source_dir="$(realpath "${1:-$(dirname "$0")/../..}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The epoch that sourcing reproducible.sh sets in a tree without .git whose
# changelog is $1, or the script's failure.
epoch_outside_git() {
  local tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree/scripts/lib" "$tree/packaging"
  cp "$source_dir/scripts/lib/reproducible.sh" "$tree/scripts/lib/"
  printf '%b' "$1" >"$tree/packaging/changelog"
  (cd "$tree" && unset SOURCE_DATE_EPOCH QUORVATH_SOURCE_COMMIT && GIT_CEILING_DIRECTORIES="$scratch" &&
    export GIT_CEILING_DIRECTORIES && source scripts/lib/reproducible.sh &&
    echo "$SOURCE_DATE_EPOCH commit='$QUORVATH_SOURCE_COMMIT'")
}

entry() { printf 'quorvath (%s) unstable; urgency=medium\n\n  * x\n\n -- A B <a@b.example>%s\n\n' "$1" "$2"; }
newest="$(entry 0.2.0 '  Tue, 15 Dec 2026 09:00:00 +0000')"
oldest="$(entry 0.1.0 '  Sun, 01 Nov 2026 09:00:00 +0000')"
failures=0
expect() {
  local name="$1" changelog="$2" wanted="$3" got
  got="$(epoch_outside_git "$changelog" 2>/dev/null)" || got="refused"
  if [[ "$got" != "$wanted" ]]; then
    echo "FAIL $name: got '$got', wanted '$wanted'" >&2
    failures=$((failures + 1))
  fi
}

expect "the newest of two entries" "$newest\n$oldest" "1797325200 commit=''"
expect "a numeric date without a weekday" "$(entry 0.2.0 '  15 Dec 2026 10:00:00 +0100')" "1797325200 commit=''"
expect "one space before the date" "$(entry 0.2.0 ' Tue, 15 Dec 2026 09:00:00 +0000')\n$oldest" refused
expect "no address" "$(entry 0.2.0 '')" refused
expect "a trailer without its time zone" "$(entry 0.2.0 '  Tue, 15 Dec 2026 09:00:00')" refused
expect "a day that does not exist" "$(entry 0.2.0 '  Tue, 45 Dec 2026 09:00:00 +0000')" refused
expect "no entry at all" "" refused

[[ $failures -eq 0 ]] && echo "reproducible.sh: all cases passed"
exit "$failures"
