#!/usr/bin/env bash
# Builds the Debian package as a distribution would, from the committed
# source (uncommitted changes are not in it): the source tarball, the source
# package made from it (scripts/lib/debian-source.sh), and the binary package
# built from that by dpkg-buildpackage with packaging/debian/rules (debhelper,
# Debian's hardening flags, stripped), on this Debian 12 machine, installing
# what is missing. Its bill of materials goes beside it
# (quorvath_<version>-<revision>_amd64.spdx.json). Prints the package's path
# last: build/package/quorvath_<version>-<revision>_amd64.deb. The tests run during the build
# unless DEB_BUILD_OPTIONS has nocheck. Stages go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh

stage "package: checking the Debian packages it needs"
scripts/install-deps.sh package
out="$PWD/build/package"
rm -rf "$out"
mkdir -p "$out"
version="$(project_version)"
stage "package: the source tarball and the Debian source package (build/package)"
scripts/lib/source-tarball.sh "$out/quorvath-$version.tar.gz"
scripts/lib/debian-source.sh "$out/quorvath-$version.tar.gz" "$out" >/dev/null
profiles=()
[[ " ${DEB_BUILD_OPTIONS:-} " != *" nocheck "* ]] || profiles=(--build-profiles=nocheck)
stage "package: dpkg-buildpackage (${DEB_BUILD_OPTIONS:-the tests during the build})"
(cd "$out/quorvath-$version" &&
  with_progress dpkg-buildpackage --build=binary --no-sign -j"$(nproc)" "${profiles[@]}")
deb="$(ls "$out"/quorvath_*_amd64.deb)"
stage "package: the bill of materials (SPDX)"
python3 scripts/lib/make-spdx.py deb "$out/quorvath-$version/obj-x86_64-linux-gnu" "$deb" "${deb%.deb}.spdx.json"
echo "$deb"
