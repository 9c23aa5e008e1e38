#!/usr/bin/env bash
# Proves the source package on Debian 12 and Debian 13: each builds it in a
# clean root holding only its Build-Depends, with the tests during the build,
# and that release's lintian (--pedantic) finds no error or warning in the
# source or the binary; in Debian 13's root the autopkgtest passes, and the
# release's own .deb installs and plays a quiz.
#   tests/package/check-debian-releases.sh DSC DEB
# The roots come from the Debian mirror this machine's apt uses, by
# mmdebstrap; the packages they fetch are kept in ~/.cache/quorvath between
# runs. Each root is made anew and left behind nowhere.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source tests/lib/checks.sh
RELEASES=(bookworm trixie)
AUTOPKGTEST_RELEASE=trixie
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quorvath/debian-roots"
dsc="$(realpath "$1")"
deb="$(realpath "$2")"

host_release="$(host_release)"
archive="$(mirror_of "$host_release")"
security="$(mirror_of "$host_release-security")"
[[ -n "$archive" ]] || { echo "apt names no mirror for $host_release here" >&2; exit 1; }

source_files=("$dsc")
while read -r file; do
  source_files+=("$(dirname "$dsc")/$file")
done < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$dsc")

# The commands each root runs, in /srv: build the source package as a
# distribution would, then judge it with the release's own lintian.
# Lines that begin with "== " are shown as the steps (show_progress).
build_and_lint='set -e
cd /srv
export DEBIAN_FRONTEND=noninteractive
echo "== installing the Build-Depends"
apt-get build-dep -y --no-install-recommends ./*.dsc
echo "== dpkg-buildpackage, the tests during the build"
dpkg-source -x ./*.dsc source
(cd source && dpkg-buildpackage --build=binary --no-sign -j"$(nproc)")
echo "== lintian --pedantic on the source and the binaries"
apt-get install -y --no-install-recommends lintian
lintian --pedantic --fail-on error,warning ./*.dsc ./*.deb'
# Debian 13's root: the autopkgtest against what it built, building its test
# programs as Debian's CI would; then against the release's .deb (in
# /srv/release), with the test programs the root's build made of the same
# source.
autopkgtests='set -e
cd /srv
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends autopkgtest
echo "== the autopkgtest with the package built here"
autopkgtest --no-built-binaries ./*.dsc ./quorvath_*_amd64.deb -- null
echo "== the autopkgtest with the .deb of the release"
programs=/srv/source/obj-x86_64-linux-gnu
autopkgtest --no-built-binaries --env=QUORVATH_TEST_PROGRAMS="$programs" ./*.dsc ./release/*.deb -- null'

# One root, from nothing to its last check, its output in a log of its own.
build_in_root() {
  local release="$1"
  mkdir -p "$CACHE/$release"
  local mirrors=("deb $archive $release main" "deb $archive $release-updates main")
  [[ -z "$security" ]] || mirrors+=("deb $security $release-security main")
  local hooks=(--customize-hook="chroot \"\$1\" bash -c '$build_and_lint'")
  if [[ "$release" == "$AUTOPKGTEST_RELEASE" ]]; then
    hooks+=(--customize-hook='mkdir "$1/srv/release"' --customize-hook="copy-in $deb /srv/release"
      --customize-hook="chroot \"\$1\" bash -c '$autopkgtests'")
  fi
  without_compiler_cache mmdebstrap --variant=buildd --skip=essential/unlink \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook="sync-in $CACHE/$release /var/cache/apt/archives/" \
    --customize-hook="copy-in ${source_files[*]} /srv" \
    "${hooks[@]}" \
    --customize-hook='chroot "$1" apt-get autoclean -qq' \
    --customize-hook="sync-out /var/cache/apt/archives $CACHE/$release" \
    "$release" /dev/null "${mirrors[@]}"
}

# The roots are independent: side by side, one's downloads and unpacking
# overlap the other's compiling, instead of waiting for it.
running=()
for release in "${RELEASES[@]}"; do
  log="${PROGRESS_LOG%.log}-$release.log"
  stage "Debian $release: a clean root builds the source package with its tests; lintian (side by side; its log: $log)"
  build_in_root "$release" >"$log" 2>&1 &
  running+=("$!:$release:$log")
done
for entry in "${running[@]}"; do
  IFS=: read -r pid release log <<<"$entry"
  if ! wait "$pid"; then
    tail -n 60 "$log" >&2
    fail_with_log "Debian $release's root (its whole log: $log)"
  fi
  grep '^== ' "$log" | sed "s/^== /        $release: /" >&2 || true
  stage "Debian $release: built with its tests, lintian clean"
done
