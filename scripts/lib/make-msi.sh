#!/usr/bin/env bash
# Makes the per-user installer from a configured Windows build, with the same
# bytes for the same source on any machine, at any time:
#   scripts/lib/make-msi.sh BUILD_DIR WXS OUTPUT
# wixl sees the files as the zip holds them (cmake --install into a staging
# folder), each dated SOURCE_DATE_EPOCH, which the cabinet records; it runs
# with the clock stopped at SOURCE_DATE_EPOCH (faketime's absolute form, in
# UTC: its "@" form would start the clock there and let it run, so a slow
# start would show in the summary's times), which the summary records;
# and the package code, which wixl makes at random, is replaced by a
# name-based UUID of the version and the content's hash, so that a different
# content never shares it, as Windows Installer requires.
set -euo pipefail
build_dir="$(realpath "$1")"
wxs="$(realpath "$2")"
output="$(realpath -m "$3")"
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH (scripts/lib/reproducible.sh)}"

stage="$build_dir/msi-stage"
rm -rf "$stage"
cmake --install "$build_dir" --prefix "$stage" >/dev/null
cp "$build_dir/quorvath.ico" "$stage/"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

version="$(sed -n 's/.*<Product [^>]*Version="\([0-9.]*\)".*/\1/p' "$wxs")"
upgrade_code="$(sed -n 's/.*UpgradeCode="\([0-9A-Fa-f-]*\)".*/\1/p' "$wxs")"
content="$( (cd "$stage" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum; sha256sum <"$wxs") |
  sha256sum | cut -d' ' -f1)"
package_code="$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "Quorvath $version package $content")"

rm -f "$output"
frozen_at="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"
(cd "$stage" && TZ=UTC faketime -f "$frozen_at" wixl -a x64 -o "$output" "$wxs")
msibuild "$output" -s "Quorvath $version" Pellirand "x64;1033" "{$package_code}"
