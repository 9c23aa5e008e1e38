#!/usr/bin/env bash
# Builds the Debian package on Debian 12 (installing what is missing) with
# Debian's own hardening flags (dpkg-buildflags: stack protector, fortify,
# relro and bind-now, PIE), stripped, with its bill of materials beside it
# (quorvath_<version>_amd64.spdx.json), and prints the package's path as the
# last line: build/package/quorvath_<version>_amd64.deb. Stages go to
# standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh

stage "package: checking the Debian packages it needs"
scripts/install-deps.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the fortify definition goes with the C++ flags.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
stage "package: configuring the release preset with Debian's hardening flags (build/package)"
quietly cmake --preset release -B build/package \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/packaging/strip-for-debian.sh"
stage "package: compiling"
build build/package -j"$(nproc)"
stage "package: packing the .deb"
rm -f build/package/quorvath_*.deb
(cd build/package && quietly cpack -G DEB)
deb="$(ls "$PWD"/build/package/quorvath_*_amd64.deb)"
stage "package: the bill of materials (SPDX)"
python3 scripts/lib/make-spdx.py deb build/package "$deb" "${deb%.deb}.spdx.json"
echo "$deb"
