#!/usr/bin/env bash
# Makes a release that anyone can rebuild bit for bit from the same commit:
# the .deb, the Windows zip and the installer, through the usual build
# scripts, copied into build/release/ with their bills of materials (SPDX
# 2.3 JSON, one for the .deb, one for the zip and the installer) and
# SHA256SUMS (the format that `sha256sum -c` reads). Every time stamp comes
# from SOURCE_DATE_EPOCH, and the commit the bills name from
# QUORVATH_SOURCE_COMMIT (scripts/lib/reproducible.sh: the last commit's,
# unless the caller sets them). Prints the folder's path last.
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
cp "$deb" "${deb%.deb}.spdx.json" "${windows_outputs[@]:0:3}" "$release/"
# In a fixed order: the shell's own sorting follows the locale.
sums="$(cd "$release" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum --)"
printf '%s\n' "$sums" >"$release/SHA256SUMS"
stage "release: $(wc -l <"$release/SHA256SUMS") artifacts and their sums (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "$release"
