#!/usr/bin/env bash
# Makes a release that anyone can rebuild bit for bit from the same commit:
# the source tarball (also under the name the Debian source package gives it,
# quorvath_<version>.orig.tar.gz), the Debian source package (.dsc and
# .debian.tar.xz) and the .deb built from it, the Windows zip and the
# installer, through the usual build scripts, copied into build/release/ with
# their bills of materials (SPDX 2.3 JSON, one for the .deb, one for the zip
# and the installer) and SHA256SUMS (the format that `sha256sum -c` reads).
# Every time stamp comes from SOURCE_DATE_EPOCH, and the commit the bills
# name from QUORVATH_SOURCE_COMMIT (scripts/lib/reproducible.sh: the last
# commit's, unless the caller sets them). The .deb is built without running
# the tests (DEB_BUILD_OPTIONS=nocheck, unless the caller sets it):
# tests/package/check-debian-releases.sh builds the source package with them.
# Prints the folder's path last.
#
# Signatures, when the releaser holds keys: QUORVATH_OPENPGP_KEY (a key's
# fingerprint in the caller's GnuPG home) signs the .dsc (clearsigned, as
# Debian's tools expect) and SHA256SUMS into SHA256SUMS.asc;
# QUORVATH_CODESIGN_PKCS12 with QUORVATH_CODESIGN_PASSWORD_FILE signs the exe
# and the installer (scripts/lib/codesign.sh), whose detached signatures the
# release publishes and SHA256SUMS lists; and
# QUORVATH_ATTACH_SIGNATURES=<a release folder> takes that release's
# signatures instead (its signed .dsc, once the text it signs is this
# build's), so that a rebuild gives its SHA256SUMS exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh
source scripts/lib/dsc-signature.sh

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS-nocheck}"
stage "release: the source tarball, the Debian source package and the .deb"
deb="$(scripts/package.sh | tail -n 1)"
stage "release: the Windows zip and installer"
# Through a file, so that a failure of the build stops the release.
windows_list="$(mktemp)"
trap 'rm -f "$windows_list"' EXIT
scripts/build-windows.sh --program-only >"$windows_list"
mapfile -t windows_outputs <"$windows_list"

release="$PWD/build/release"
rm -rf "$release"
mkdir -p "$release"
package="$(dirname "$deb")"
version="$(project_version)"
cp "$package/quorvath-$version.tar.gz" "$package/quorvath_$version.orig.tar.gz" \
  "$package"/quorvath_*.debian.tar.xz "$deb" "${deb%.deb}.spdx.json" "${windows_outputs[@]:0:3}" "$release/"
release_dsc "$(ls "$package"/quorvath_*.dsc)" "$release"
zip="${windows_outputs[0]}"
for sig in "${zip%.zip}.exe.sig" "${windows_outputs[1]}.sig"; do
  [[ ! -f "$sig" ]] || cp "$sig" "$release/"
done
# In a fixed order: the shell's own sorting follows the locale.
sums="$(cd "$release" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum --)"
printf '%s\n' "$sums" >"$release/SHA256SUMS"
if [[ -n "${QUORVATH_OPENPGP_KEY:-}" ]]; then
  stage "release: the .dsc and SHA256SUMS signed with OpenPGP key $QUORVATH_OPENPGP_KEY"
  gpg --batch --yes --quiet --local-user "$QUORVATH_OPENPGP_KEY" --armor --detach-sign \
    --output "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
fi
if [[ -z "${QUORVATH_OPENPGP_KEY:-}" && ! -f "${zip%.zip}.exe.sig" ]]; then
  stage "release: unsigned (no QUORVATH_OPENPGP_KEY, no QUORVATH_CODESIGN_PKCS12)"
fi
stage "release: $(wc -l <"$release/SHA256SUMS") artifacts and their sums (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "$release"
