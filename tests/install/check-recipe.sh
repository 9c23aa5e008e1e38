#!/usr/bin/env bash
# Proves the README's install recipe as written: run in SOURCE (by default a
# copy of this source in a scratch folder), with HOME in SOURCE/home, it
# installs the program and its manual page under ~/.local.
#   tests/install/check-recipe.sh [SOURCE]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source tests/lib/checks.sh

recipe="$(grep -m 1 '^cmake -S \. -B build -DCMAKE_BUILD_TYPE=Release ' README.md || true)"
[[ -n "$recipe" ]] || { echo "README.md has no install recipe where this check looks" >&2; exit 1; }
if [[ $# -gt 0 ]]; then
  source="$(realpath "$1")"
else
  source="$(mktemp -d)"
  trap 'rm -rf "$source"' EXIT
  copy_source "$source"
fi
stage "the README's install recipe, as written, in $source"
(cd "$source" && HOME="$source/home" with_progress bash -c "$recipe")
[[ -x "$source/home/.local/bin/quorvath" && -f "$source/home/.local/share/man/man1/quorvath.1.gz" ]] ||
  { echo "the install recipe did not install the program and its manual page" >&2; exit 1; }
