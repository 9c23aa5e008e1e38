#!/usr/bin/env bash
# Writes the source release, quorvath-<version>.tar.gz, to OUTPUT:
#   scripts/lib/source-tarball.sh OUTPUT
# One top folder, quorvath-<version>/, holding the commit's files (in a git
# checkout; in an unpacked tarball, the tree's, less what builds write), and
# the same bytes for the same source on any machine: names in C order, every
# time SOURCE_DATE_EPOCH, owner and group 0, modes 644 or 755, gzip -n.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/reproducible.sh
output="$(realpath -m "$1")"
version="$(project_version)"
top="quorvath-$version"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/$top"
# The commit in a checkout, not the work tree: what is released is what is
# committed.
if in_own_checkout; then
  git archive --format=tar HEAD | tar -x -C "$scratch/$top"
  git diff --quiet HEAD -- || echo "       uncommitted changes are not in the source tarball" >&2
else
  copy_source "$scratch/$top"
fi
(cd "$scratch" && LC_ALL=C tar --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
  --owner=0 --group=0 --numeric-owner --mode='u+rw,go+r,go-w,a+X' -cf - "$top") |
  gzip -n -9 >"$output"
