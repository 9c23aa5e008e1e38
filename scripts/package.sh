#!/usr/bin/env bash
# Builds the Debian package on Debian 12 (installing what is missing) and
# prints its path as the last line: build/package/quorvath_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DQUORVATH_TESTS=OFF >/dev/null
cmake --build build/package -j"$(nproc)" >/dev/null
rm -f build/package/quorvath_*.deb
(cd build/package && cpack -G DEB >/dev/null)
ls "$PWD"/build/package/quorvath_*_amd64.deb
