#!/usr/bin/env bash
# Cross-builds quorvath.exe for 64-bit Windows on Debian 12 and packs the zip
# that ships it: installs what is missing, builds a static libcurl (Schannel,
# Windows' own TLS) from Debian's curl source once per source version, caches
# it outside the clone, then builds the exe and its unit tests (with
# --program-only, as a release does, the exe alone), the zip and
# the per-user installer (wixl), and their bill of materials (SPDX). With a
# code-signing key (scripts/lib/codesign.sh), the exe is signed before it is
# packed, and then the installer; their detached signatures are left beside
# the zip as <artifact>.exe.sig and <artifact>.msi.sig. Prints the zip's
# path, the installer's, the bill's, then the exe's as the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh
source scripts/lib/codesign.sh
jobs="$(nproc)"
tests=ON
case "${1:-}" in
  --program-only) tests=OFF ;;
  "") ;;
  *) echo "usage: scripts/build-windows.sh [--program-only]" >&2; exit 2 ;;
esac

stage "windows: checking the Debian packages it needs"
scripts/install-deps.sh windows >&2

cache="${QUORVATH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvath}"
curl_version="$(apt-cache showsrc curl | sed -n 's/^Version: //p' | sort -V | tail -n 1)"
# The recipe (the lines from here to the end of the build) is part of the
# cache's name, so that a change to it builds anew. The source folder's path
# is mapped away: the cache may be made by anyone, anywhere, and the exe must
# not show where.
curl_options=(-DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=ON
  -DENABLE_UNICODE=ON -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF)
recipe="$(sed -n '/^curl_options=/,/^fi$/p' scripts/build-windows.sh | sha256sum | cut -c 1-8)"
prefix="$cache/windows-curl-$curl_version-$recipe"

if [[ ! -f "$prefix/lib/libcurl.a" ]]; then
  stage "windows: fetching Debian's curl $curl_version source (once; cached in $prefix)"
  src="$cache/src-$curl_version"
  rm -rf "$src" "$prefix.partial"
  mkdir -p "$src"
  (cd "$src" && quietly apt-get source -qq --only-source "curl=$curl_version")
  curl_src="$(find "$src" -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
  stage "windows: building a static libcurl with Schannel"
  quietly cmake -S "$curl_src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix.partial" -DCMAKE_C_FLAGS="-ffile-prefix-map=$curl_src=curl" \
    "${curl_options[@]}"
  build "$src/build" -j"$jobs"
  quietly cmake --install "$src/build"
  mkdir -p "$prefix.partial/licenses"
  cp "$curl_src/COPYING" "$prefix.partial/licenses/curl.txt"
  echo "$curl_version" >"$prefix.partial/debian-source-version"
  mv "$prefix.partial" "$prefix"
  rm -rf "$src"
fi

# The header-only JSON library, staged where the cross build looks.
mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/licenses"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licenses/nlohmann-json.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licenses/zlib.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$prefix/licenses/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licenses/gcc-runtime.txt"

stage "windows: configuring (the windows preset: build/windows)"
QUORVATH_WINDOWS_PREFIX="$prefix" quietly cmake --preset windows -DQUORVATH_TESTS="$tests"
if [[ "$tests" == ON ]]; then
  stage "windows: compiling quorvath.exe and its unit tests"
else
  stage "windows: compiling quorvath.exe"
fi
build --preset windows -j"$jobs"
version="$(project_version)"
artifact="$PWD/build/windows/quorvath-$version-windows-x64"
stage "windows: Authenticode for quorvath.exe ($(signing_mode))"
authenticode build/windows/quorvath.exe "$artifact.exe.sig"
stage "windows: packing the zip and the installer"
rm -f "$artifact.zip" "$artifact.msi"
(cd build/windows && quietly cpack -G ZIP)
zip="$artifact.zip"
quietly python3 scripts/lib/normalize-zip.py "$zip"
msi="$artifact.msi"
quietly scripts/lib/make-msi.sh build/windows build/windows/quorvath.wxs "$msi"
authenticode "$msi" "$msi.sig"
stage "windows: the bill of materials (SPDX)"
spdx="${zip%.zip}.spdx.json"
python3 scripts/lib/make-spdx.py windows build/windows "$zip" "$msi" "$spdx"
echo "$zip"
echo "$msi"
echo "$spdx"
echo "$PWD/build/windows/quorvath.exe"
