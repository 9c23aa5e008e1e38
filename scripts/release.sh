#!/usr/bin/env bash
# Makes a release that anyone can rebuild bit for bit from the same commit:
# the source tarball, the .deb, the Windows zip and the installer, through the
# usual build scripts, copied into build/release/ with their bills of
# materials (SPDX 2.3 JSON, one for the .deb, one for the zip and the
# installer) and SHA256SUMS (the format that `sha256sum -c` reads). Every
# time stamp comes from SOURCE_DATE_EPOCH, and the commit the bills name from
# QUORVATH_SOURCE_COMMIT (scripts/lib/reproducible.sh: the last commit's,
# unless the caller sets them). Prints the folder's path last.
#
# Signatures, when the releaser holds keys: QUORVATH_OPENPGP_KEY (a key's
# fingerprint in the caller's GnuPG home) signs SHA256SUMS into
# SHA256SUMS.asc; QUORVATH_CODESIGN_PKCS12 with QUORVATH_CODESIGN_PASSWORD_FILE
# signs the exe and the installer (scripts/lib/codesign.sh), whose detached
# signatures the release publishes and SHA256SUMS lists; and
# QUORVATH_ATTACH_SIGNATURES=<a release folder> attaches that release's
# signatures instead, so that a rebuild gives its SHA256SUMS exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh

stage "release: the Debian package"
deb="$(scripts/package.sh | tail -n 1)"
stage "release: the Windows zip and installer"
# Through a file, so that a failure of the build stops the release.
windows_list="$(mktemp)"
trap 'rm -f "$windows_list"' EXIT
scripts/build-windows.sh >"$windows_list"
mapfile -t windows_outputs <"$windows_list"

release="$PWD/build/release"
rm -rf "$release"
mkdir -p "$release"
stage "release: the source tarball"
version="$(sed -n 's/^project(quorvath VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
scripts/lib/source-tarball.sh "$release/quorvath-$version.tar.gz"
cp "$deb" "${deb%.deb}.spdx.json" "${windows_outputs[@]:0:3}" "$release/"
zip="${windows_outputs[0]}"
for sig in "${zip%.zip}.exe.sig" "${windows_outputs[1]}.sig"; do
  [[ ! -f "$sig" ]] || cp "$sig" "$release/"
done
# In a fixed order: the shell's own sorting follows the locale.
sums="$(cd "$release" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum --)"
printf '%s\n' "$sums" >"$release/SHA256SUMS"
if [[ -n "${QUORVATH_OPENPGP_KEY:-}" ]]; then
  stage "release: SHA256SUMS signed with OpenPGP key $QUORVATH_OPENPGP_KEY"
  gpg --batch --yes --quiet --local-user "$QUORVATH_OPENPGP_KEY" --armor --detach-sign \
    --output "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
fi
if [[ -z "${QUORVATH_OPENPGP_KEY:-}" && ! -f "${zip%.zip}.exe.sig" ]]; then
  stage "release: unsigned (no QUORVATH_OPENPGP_KEY, no QUORVATH_CODESIGN_PKCS12)"
fi
stage "release: $(wc -l <"$release/SHA256SUMS") artifacts and their sums (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "$release"
