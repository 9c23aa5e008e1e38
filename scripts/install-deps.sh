#!/usr/bin/env bash
# Installs the Debian packages that are missing for building ("build"), for
# building the Debian package ("package"), or for building, packaging and
# testing ("test"). Needs root (or sudo) only when something is missing.
set -euo pipefail

BUILD_PACKAGES=(g++ make cmake pkg-config libcurl4-openssl-dev nlohmann-json3-dev ca-certificates)
PACKAGE_PACKAGES=(dpkg-dev file)
TEST_PACKAGES=("${PACKAGE_PACKAGES[@]}" libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  openssl clang libclang-rt-14-dev clang-format)

wanted=("${BUILD_PACKAGES[@]}")
case "${1:-build}" in
  package) wanted+=("${PACKAGE_PACKAGES[@]}") ;;
  test) wanted+=("${TEST_PACKAGES[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "Missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
