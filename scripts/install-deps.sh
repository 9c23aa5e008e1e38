#!/usr/bin/env bash
# Installs the Debian packages that are missing for building ("build"), for
# building the Debian package ("package"), for cross-building and testing the
# Windows program ("windows": MinGW-w64, wine, and a deb-src entry so that
# Debian's curl source can be fetched), for the offline demo ("demo": the
# fake service) or the benchmark ("bench"), or for all of it with the tests
# ("test"). Only "windows" and "test" add the deb-src entry. Needs root (or
# sudo) only when something is missing.
set -euo pipefail

BUILD_PACKAGES=(g++ make cmake pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev ca-certificates)
# dpkg-dev reads packaging/debian/control, whose Build-Depends are then
# installed too; python3 writes the bill of materials.
PACKAGE_PACKAGES=(dpkg-dev file python3)
# lintian and hardening-check (devscripts) judge the package, and dscverify
# (devscripts) its signed .dsc; man-db, groff and locales show its manual
# pages as a learner would see them; mmdebstrap makes the clean Debian roots
# that build its source package.
PACKAGE_CHECK_PACKAGES=(lintian devscripts man-db groff-base locales mmdebstrap)
# osslsigncode signs the exe and the installer (Authenticode) when a key is given.
WINDOWS_PACKAGES=(dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 libgtest-dev
  librsvg2-bin icoutils wixl msitools faketime unzip python3 osslsigncode)
# The tests' fake service (and the test libraries its build needs): all the
# offline demo needs beyond the build.
FAKE_SERVICE_PACKAGES=(libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev)
# The benchmark also runs curl itself, over HTTPS with a throw-away certificate.
BENCH_PACKAGES=("${FAKE_SERVICE_PACKAGES[@]}" curl openssl)
TEST_PACKAGES=("${PACKAGE_PACKAGES[@]}" "${PACKAGE_CHECK_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
  "${BENCH_PACKAGES[@]}" clang libclang-rt-14-dev clang-format procps python3 diffoscope-minimal
  disorderfs util-linux gnupg ccache tmux)

wanted=("${BUILD_PACKAGES[@]}")
case "${1:-build}" in
  package) wanted+=("${PACKAGE_PACKAGES[@]}") ;;
  windows) wanted+=("${WINDOWS_PACKAGES[@]}") ;;
  demo) wanted+=("${FAKE_SERVICE_PACKAGES[@]}") ;;
  bench) wanted+=("${BENCH_PACKAGES[@]}") ;;
  test) wanted+=("${TEST_PACKAGES[@]}") ;;
esac

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
else
  as_root=(sudo)
fi

# The Windows build compiles Debian's own curl source, so apt needs to know
# where sources are: a deb-src twin of the configured Debian mirrors.
SOURCES_FILE=/etc/apt/sources.list.d/quorvath-src.sources
if [[ "${1:-build}" == "windows" || "${1:-build}" == "test" ]] &&
  [[ -z "$(apt-cache showsrc curl 2>/dev/null | head -n 1)" ]]; then
  echo "Adding deb-src entries ($SOURCES_FILE)" >&2
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -n 's/^Types: deb$/Types: deb-src/p; /^\(URIs\|Suites\|Components\|Signed-By\):/p; /^$/p' \
      /etc/apt/sources.list.d/debian.sources | "${as_root[@]}" tee "$SOURCES_FILE" >/dev/null
  else
    SOURCES_FILE=/etc/apt/sources.list.d/quorvath-src.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${as_root[@]}" tee "$SOURCES_FILE" >/dev/null
  fi
  "${as_root[@]}" apt-get update -qq
fi

# The Debian package's Build-Depends, from its control file (apt-get takes a
# folder holding debian/control), for the scripts that build it.
install_build_depends() {
  [[ "$1" == "package" || "$1" == "test" ]] || return 0
  dpkg-checkbuilddeps "$(dirname "$0")/../packaging/debian/control" 2>/dev/null && return 0
  echo "Installing the Build-Depends of packaging/debian/control" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get build-dep -y -qq --no-install-recommends "$(realpath "$(dirname "$0")/../packaging")" >/dev/null
}

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
    echo "Missing packages (install them as root): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
install_build_depends "${1:-build}"
