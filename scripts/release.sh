#!/usr/bin/env bash
# Makes a release that anyone can rebuild bit for bit from the same commit:
# the .deb, the Windows zip and the installer, through the usual build
# scripts, copied into build/release/ with SHA256SUMS (the format that
# `sha256sum -c` reads). Every time stamp comes from SOURCE_DATE_EPOCH (the
# last commit's time unless the caller sets it). Prints the folder's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh

stage "release: the Debian package"
deb="$(scripts/package.sh | tail -n 1)"
stage "release: the Windows zip and installer"
mapfile -t windows_outputs < <(scripts/build-windows.sh)

release="$PWD/build/release"
rm -rf "$release"
mkdir -p "$release"
cp "$deb" "${windows_outputs[0]}" "${windows_outputs[1]}" "$release/"
# In a fixed order: the shell's own sorting follows the locale.
sums="$(cd "$release" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum --)"
printf '%s\n' "$sums" >"$release/SHA256SUMS"
stage "release: $(wc -l <"$release/SHA256SUMS") artifacts and their sums (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "$release"
