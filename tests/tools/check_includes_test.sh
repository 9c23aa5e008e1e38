#!/usr/bin/env bash
# scripts/check-includes on a small tree: an include from a layer below
# passes, one from a layer above fails (the layers read from CONTRIBUTING.md's
# table), and so does an include whose header the file does not use.
#   tests/tools/check_includes_test.sh [SOURCE_DIR]
set -euo pipefail
source_dir="$(realpath "${1:-$(dirname "$0")/../..}")"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/app" "$tree/src/text"
cp "$source_dir/CONTRIBUTING.md" "$tree/"
printf 'int quiz_total();\n' >"$tree/src/app/quiz.h"
printf 'int text_width();\n' >"$tree/src/text/width.h"
printf '#include "app/quiz.h"\n#include "text/width.h"\nint quiz_total() { return text_width(); }\n' \
  >"$tree/src/app/quiz.cpp"
printf '#include "text/width.h"\nint text_width() { return 2; }\n' >"$tree/src/text/width.cpp"

failures=0
expect() {
  local name="$1" wanted="$2" got
  got="$(python3 "$source_dir/scripts/check-includes" "$tree" 2>&1)" || true
  if [[ "$got" != "$wanted" ]]; then
    printf 'FAIL %s:\n  got:    %s\n  wanted: %s\n' "$name" "$got" "$wanted" >&2
    failures=$((failures + 1))
  fi
}

expect "each layer includes its own and the ones below" ""
printf '#include "text/width.h"\n#include "app/quiz.h"\nint text_width() { return quiz_total(); }\n' \
  >"$tree/src/text/width.cpp"
expect "text/ includes from app/" "src/text/width.cpp includes from app/, a layer above text/"
printf '#include "text/width.h"\nint text_width() { return 2; }\n' >"$tree/src/text/width.cpp"
printf '#include "text/width.h"\nint unrelated() { return 1; }\n' >"$tree/src/app/other.cpp"
expect "an include that is not used" "src/app/other.cpp includes text/width.h and uses nothing it declares"

[[ $failures -eq 0 ]] && echo "check-includes: all cases passed"
exit "$failures"
