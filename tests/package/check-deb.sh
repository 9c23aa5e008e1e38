#!/usr/bin/env bash
# Proves the .deb as a learner gets it: installed by dpkg into a root of its
# own, every file is as its bill of materials lists it; it depends on no
# build or test package; lintian finds nothing at all (error to pedantic),
# hardening-check passes, the documents are there, it needs no newer C
# library than Ubuntu 22.04's; man shows its pages in English and Japanese;
# and the installed program plays a quiz.
#   tests/package/check-deb.sh DEB      (needs the dev build's test programs)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source tests/lib/checks.sh
deb="$(realpath "$1")"
need_dev_build

stage "Debian package: what it depends on"
depends="$(dpkg-deb -f "$deb" Depends)"
if grep -Eq -- '-dev|gtest|gmock|httplib|clang|openssl \(|brotli' <<<"$depends"; then
  echo "the package depends on a build or test package: $depends" >&2
  exit 1
fi

stage "Debian package: installed by dpkg into a root of its own, every file as its bill of materials lists it"
spdx="${deb%.deb}.spdx.json"
python3 tests/release/check_spdx.py "$spdx"
# A root with its own dpkg database: the machine's stays as it is. The
# dependencies are the machine's, so dpkg is told not to look for them here.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
quietly dpkg --root="$scratch" --force-not-root --force-depends --log=/dev/null -i "$deb"
installed_files="$(dpkg --root="$scratch" -L quorvath | while read -r path; do
  if [[ -f "$scratch$path" && ! -L "$scratch$path" ]]; then
    echo "$(sha256sum <"$scratch$path" | cut -d' ' -f1)  .$path"
  fi
done | LC_ALL=C sort -k 2)"
matches_bill "$spdx" "$(basename "$deb")" "$installed_files" "dpkg installed"
if grep -aqF "$PWD" "$scratch/usr/bin/quorvath"; then
  echo "the installed program names a folder of the machine that built it" >&2
  exit 1
fi

stage "Debian package: lintian (no error, warning, info or pedantic tag) and hardening-check"
quietly lintian -EvIL +pedantic --fail-on error,warning,info,pedantic "$deb"
# Control-flow protection needs every object to carry it; the C++ runtime
# linked in from Debian 12's GCC does not, so that one check is left out.
quietly hardening-check --nocfprotection "$scratch/usr/bin/quorvath"
for doc in README.ja.md copyright changelog.gz changelog.Debian.gz; do
  [[ -s "$scratch/usr/share/doc/quorvath/$doc" ]] || { echo "missing doc: $doc" >&2; exit 1; }
done
# Ubuntu 22.04 has glibc 2.35: nothing newer may be needed.
newest_glibc="$(objdump -T "$scratch/usr/bin/quorvath" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)"
if [[ "$(printf '%s\nGLIBC_2.35\n' "$newest_glibc" | sort -V | tail -n 1)" != "GLIBC_2.35" ]]; then
  echo "the program needs $newest_glibc" >&2
  exit 1
fi

stage "Debian package: the manual pages, as man shows them in English and in Japanese"
# A Japanese locale of our own (LOCPATH), so the machine's own stays as it is.
mkdir -p "$scratch/locales"
localedef -i ja_JP -f UTF-8 "$scratch/locales/ja_JP.UTF-8" >>"$PROGRESS_LOG" 2>&1 ||
  fail_with_log "localedef ja_JP.UTF-8"
for lang in C.UTF-8:NAME ja_JP.UTF-8:名前; do
  LOCPATH="$scratch/locales" LANG="${lang%%:*}" LC_ALL= MANPATH="$scratch/usr/share/man" \
    MANWIDTH=80 man --warnings quorvath >"$scratch/page" 2>"$scratch/man-warnings" ||
    fail_with_log "man quorvath (LANG=${lang%%:*})"
  [[ ! -s "$scratch/man-warnings" ]] || { cat "$scratch/man-warnings" >&2; exit 1; }
  grep -q "^${lang#*:}" "$scratch/page" ||
    { echo "LANG=${lang%%:*} man quorvath does not show the ${lang#*:} heading" >&2; exit 1; }
done

stage "Debian package: the installed program through a quiz"
QUORVATH_UNDER_TEST="$scratch/usr/bin/quorvath" quietly build/dev/tests/e2e_tests \
  --gtest_filter='QuizE2E.WholeDialogueOfOneQuiz:ApiKeyE2E.FirstRunTrimsSavesAndUsesTheAcceptedKey'
