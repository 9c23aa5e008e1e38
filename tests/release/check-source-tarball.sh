#!/usr/bin/env bash
# Proves the source tarball: one folder named after it, holding the commit's
# files (when run in a checkout), and the README's install recipe works in
# it where there is no git.
#   tests/release/check-source-tarball.sh TARBALL
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
tarball="$(realpath "$1")"

stage "release: the source tarball, unpacked where there is no git"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$tarball" -C "$unpacked"
tops=("$unpacked"/*)
[[ ${#tops[@]} -eq 1 && "$(basename "${tops[0]}")" == "$(basename "$tarball" .tar.gz)" ]] ||
  { echo "the source tarball does not hold one folder named after it" >&2; exit 1; }
if git rev-parse --show-toplevel >/dev/null 2>&1; then
  diff <(git ls-files | LC_ALL=C sort) <(cd "${tops[0]}" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >&2 ||
    { echo "the source tarball does not hold the commit's files (> extra, < missing)" >&2; exit 1; }
fi
tests/install/check-recipe.sh "${tops[0]}"
