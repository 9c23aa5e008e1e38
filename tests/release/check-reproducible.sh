#!/usr/bin/env bash
# Proves that a release is the same bytes wherever it is built:
# scripts/release.sh here, then again in a copy of the source that is no
# checkout, with another TZ, locale (en_US), umask, one processor, later, a
# wixl slow to start, its folders and its temporary files listed in a
# shuffled order (disorderfs):
# the same SHA256SUMS, bills of materials included, which pass their check.
#   tests/release/check-reproducible.sh [FIRST]
# FIRST: the folder of a release that scripts/release.sh has just built here,
# without signing keys (by default it is built first). Prints its folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh
source tests/lib/checks.sh

if [[ $# -gt 0 ]]; then
  first="$(realpath "$1")"
else
  stage "release: built by scripts/release.sh"
  first="$(scripts/release.sh | tail -n 1)"
fi
stage "release: built again elsewhere (another folder, TZ, locale, umask 002, one job, later, a slow wixl, folders and temporary files listed in a shuffled order), compared"
sleep 2
scratch="$(mktemp -d)"
elsewhere="$scratch/another-clone"
mkdir "$scratch/tree" "$elsewhere"
copy_source "$scratch/tree"
# The copy is seen through disorderfs, which lists every folder in a new
# random order, so that no artifact may follow the order of a listing.
# So are the build's temporary files (TMPDIR), where the source tarball is
# staged: a listing there decides an order just as well.
temporary="$scratch/tmp"
mkdir "$scratch/tmp-files" "$temporary"
unmount() { fusermount -u "$1" 2>/dev/null || fusermount3 -u "$1" 2>/dev/null || umount "$1"; }
trap 'for m in "$elsewhere" "$temporary"; do ! mountpoint -q "$m" || unmount "$m" || true; done; rm -rf "$scratch"' EXIT
shuffled() {
  if ! disorderfs --shuffle-dirents=yes --reverse-dirents=no "$1" "$2" >>"$PROGRESS_LOG" 2>&1; then
    echo "       FUSE is not available here: $2 is listed in the file system's own order" >&2
    rmdir "$2"
    mv "$1" "$2"
  fi
}
shuffled "$scratch/tree" "$elsewhere"
shuffled "$scratch/tmp-files" "$temporary"
# A locale whose collation puts "-" and "_" in another order than C's, made
# in the scratch folder (LOCPATH) so that the machine's own stay as they are.
localedef -i en_US -f UTF-8 "$scratch/en_US.UTF-8" >>"$PROGRESS_LOG" 2>&1 ||
  fail_with_log "localedef en_US.UTF-8"
# Tools that read the clock start 1.2 s late in this build, so that a fake
# clock left running shows as a difference.
mkdir "$scratch/slow"
printf '#!/bin/sh\nsleep 1.2\nexec %q "$@"\n' "$(command -v wixl)" >"$scratch/slow/wixl"
chmod +x "$scratch/slow/wixl"
# SOURCE_DATE_EPOCH and QUORVATH_SOURCE_COMMIT come from here: the copy is
# no git checkout.
# The settings are env's arguments: bash would apply LC_ALL to itself first.
second="$(cd "$elsewhere" && umask 002 && without_compiler_cache PATH="$scratch/slow:$PATH" TZ=Pacific/Chatham \
  TMPDIR="$temporary" LOCPATH="$scratch" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
  SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" taskset -c 0 scripts/release.sh 2>>"$PROGRESS_LOG" | tail -n 1)"
if ! cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  diff "$first/SHA256SUMS" "$second/SHA256SUMS" >&2 || true
  differing="$( (diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true) | sed -n 's/^< [0-9a-f]*  //p' | head -n 1)"
  diffoscope --text - "$first/$differing" "$second/$differing" 2>&1 | head -n 80 >&2 || true
  echo "two builds of the same source differ: $differing" >&2
  exit 1
fi
(cd "$first" && sha256sum --quiet -c SHA256SUMS)
bills=("$first"/*.spdx.json)
[[ ${#bills[@]} -eq 2 ]] || { echo "the release has ${#bills[@]} bills of materials, not 2" >&2; exit 1; }
python3 tests/release/check_spdx.py "${bills[@]}"
cmp -s "$first"/quorvath-*.tar.gz "$first"/quorvath_*.orig.tar.gz ||
  { echo "the Debian source package's orig tarball is not the source tarball" >&2; exit 1; }
cat "$first/SHA256SUMS" >&2
echo "$first"
