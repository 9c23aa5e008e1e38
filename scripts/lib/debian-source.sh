#!/usr/bin/env bash
# Makes the Debian source package from the source tarball, in OUT:
#   scripts/lib/debian-source.sh TARBALL OUT
# quorvath_<version>.orig.tar.gz (the tarball's bytes), the .dsc and the
# .debian.tar.xz (format 3.0 (quilt), from the tarball's packaging/debian),
# and the tree they describe, unpacked in OUT/quorvath-<version>/ for
# dpkg-buildpackage.
# Prints the .dsc's path. The same source gives the same bytes: dpkg-source
# takes its times from SOURCE_DATE_EPOCH, and the modes are set here.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh
tarball="$(realpath "$1")"
out="$(realpath -m "$2")"
version="$(basename "$tarball" .tar.gz)"
version="${version#quorvath-}"
tree="$out/quorvath-$version"

mkdir -p "$out"
rm -rf "$tree"
cp "$tarball" "$out/quorvath_$version.orig.tar.gz"
tar -xzf "$tarball" -C "$out"
cp -R "$tree/packaging/debian" "$tree/debian"
chmod -R u+rw,go+r,go-w,a+X "$tree/debian"
# xz writes other bytes with one thread than with several: one thread, so
# that the number of processors does not show in the .debian.tar.xz.
(cd "$out" && quietly dpkg-source --threads-max=1 -b "quorvath-$version")
echo "$out/quorvath_$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version).dsc"
