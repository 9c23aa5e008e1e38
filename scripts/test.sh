#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, or only the
# stages named on the command line (`scripts/test.sh --help` lists them): the
# formatting check, the unit and end-to-end tests (the dev preset), the
# includes check, the README's install recipe, the Debian package (its bill
# of materials against what dpkg installs, lintian, hardening-check, the
# manual pages, and the installed program run through a quiz), the offline
# demo, the Windows program cross-built and tested under wine with its
# installer and its bill of materials, the release built twice in two places
# and compared byte for byte, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for FUZZ_SECONDS (default
# 60). One line per stage with the time since the start; every command's full
# output goes to a log under build/logs/, which is named if something fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh
jobs="$(nproc)"

STAGES=(format unit e2e includes recipe package demo windows release sanitize fuzz)

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh [STAGE...]

Installs the Debian packages that are missing, then runs the named stages in
this order (all of them when none is named, as CI does):

  format    clang-format --dry-run over every source
  unit      the unit tests (the dev preset: build/dev)
  e2e       the end-to-end tests of the Linux program (build/dev)
  includes  no file includes a project header it does not use
  recipe    the README's install recipe, as written, in a scratch folder
  package   the Debian package: its bill of materials (SPDX) against what dpkg
            installs, lintian, hardening-check, manual pages, a quiz
  demo      the offline demo through a pipe, and what it leaves behind
  windows   the Windows cross build, its unit and end-to-end tests and its
            installer under wine (over an older one), its resources, imports and zip,
            its bill of materials (SPDX) against the zip, the installer and libcurl
  release   scripts/release.sh twice, the second time in another folder with
            another TZ, locale (en_US) and umask, one job, later, a wixl slow
            to start, and its folders listed in a shuffled order (disorderfs):
            the same SHA256SUMS, bills included; the source tarball built by
            the README's recipe where there is no git; a release signed with
            throw-away keys (tests/release/check-signatures.sh) and rebuilt
            elsewhere with its signatures attached: the same SHA256SUMS
  sanitize  unit and end-to-end tests under ASan and UBSan (build/sanitize)
  fuzz      each fuzz target for FUZZ_SECONDS (default 60) seconds
USAGE
}

wanted=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *)
      [[ " ${STAGES[*]} " == *" $arg "* ]] || { echo "unknown stage: $arg" >&2; usage >&2; exit 2; }
      wanted+=("$arg") ;;
  esac
done
[[ ${#wanted[@]} -gt 0 ]] || wanted=("${STAGES[@]}")
runs() { [[ " ${wanted[*]} " == *" $1 "* ]]; }

# The dev preset, built once for every stage that needs it.
dev_built=false
build_dev() {
  $dev_built && return 0
  stage "build with warnings as errors (the dev preset: build/dev)"
  quietly cmake --preset dev
  build --preset dev -j"$jobs"
  dev_built=true
}

# Fails unless FILES ("<SHA256>  ./<path>" lines, sorted by path), read from
# WHERE, are the files that the bill of materials BILL says ARTIFACT holds.
matches_bill() {
  local bill="$1" artifact="$2" files="$3" where="$4"
  if ! diff <(python3 tests/release/spdx_files.py "$bill" "$artifact") - <<<"$files" >&2; then
    echo "the files $where (>) are not the ones the bill of materials lists (<)" >&2
    exit 1
  fi
}

# Copies the source into DEST: the checkout's tracked files, or, in an
# unpacked source tarball, the tree less what builds write.
copy_source() {
  local top
  if top="$(git rev-parse --show-toplevel 2>/dev/null)" && [[ "$(realpath "$top")" == "$PWD" ]]; then
    git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$1"
  else
    tar -c --exclude=./build --exclude=__pycache__ -f - . | tar -xf - -C "$1"
  fi
}

# Builds and installs by the README's recipe, as written, in the source tree
# SOURCE, with ~/.local in SOURCE/home.
follow_recipe() {
  local source="$1" recipe
  recipe="$(grep -m 1 '^cmake -S \. -B build -DCMAKE_BUILD_TYPE=Release && ' README.md || true)"
  [[ -n "$recipe" ]] || { echo "README.md has no install recipe where this check looks" >&2; exit 1; }
  (cd "$source" && HOME="$source/home" quietly bash -c "$recipe")
  [[ -x "$source/home/.local/bin/quorvath" && -f "$source/home/.local/share/man/man1/quorvath.1.gz" ]] ||
    { echo "the install recipe did not install the program and its manual page" >&2; exit 1; }
}

# Runs a ctest suite; its summary is shown, its whole output is in the log.
run_ctest() {
  local out
  out="$(mktemp)"
  if ! ctest "$@" --output-on-failure >"$out" 2>&1; then
    cat "$out" >>"$PROGRESS_LOG"
    grep -E -A 30 '\*\*\*Failed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)' "$out" | head -n 80 >&2 || true
    rm -f "$out"
    fail_with_log "ctest $*"
  fi
  cat "$out" >>"$PROGRESS_LOG"
  grep -E 'tests passed|tests failed' "$out"
  rm -f "$out"
}

stage "dependencies (Debian packages; the first run also adds deb-src entries)"
scripts/install-deps.sh test

if runs format; then
  stage "formatting (.clang-format)"
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
fi

if runs unit; then
  build_dev
  stage "unit tests"
  run_ctest --preset dev -L unit -j"$jobs"
fi

if runs e2e; then
  build_dev
  stage "end-to-end tests"
  run_ctest --preset dev -L e2e -j"$jobs"
fi

if runs includes; then
  stage "includes: every project header a file includes is used there"
  scripts/check-includes
fi

if runs recipe; then
  stage "the README's install recipe, as written, in a scratch folder"
  # Only the clone and the prefix move: the recipe runs in a copy of the
  # source, and ~/.local is the scratch folder's.
  recipe_dir="$(mktemp -d)"
  copy_source "$recipe_dir"
  follow_recipe "$recipe_dir"
  rm -rf "$recipe_dir"
fi

if runs package; then
  build_dev
  stage "Debian package"
  deb="$(scripts/package.sh | tail -n 1)"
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
  for doc in README.ja.md copyright changelog.gz; do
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
  rm -rf "$scratch"
fi

if runs demo; then
  stage "offline demo through a pipe"
  # Everything the check keeps (the demo's own temporary folder, its output,
  # its session's id) is in one folder that mktemp made private, never at a
  # name in the shared temporary folder that another user could plant first.
  demo_dir="$(mktemp -d)"
  demo_tmp="$demo_dir/tmp"
  mkdir "$demo_tmp"
  # In a session of its own, so that what it leaves running (and only that)
  # can be found afterwards, whoever else uses this machine.
  printf 'sk-test-offline\n1\na\nb\nc\nd\ne\nn\n' |
    TMPDIR="$demo_tmp" setsid -w bash -c 'echo $$ >"$0"; exec scripts/demo.sh' "$demo_dir/sid" \
      >"$demo_dir/out" 2>>"$PROGRESS_LOG"
  grep -q '【最終結果】' "$demo_dir/out" ||
    { cat "$demo_dir/out"; echo "the demo did not finish a quiz" >&2; exit 1; }
  if [[ -n "$(ls -A "$demo_tmp")" ]]; then
    echo "the demo left files behind: $(ls -A "$demo_tmp")" >&2
    exit 1
  fi
  if pgrep -s "$(cat "$demo_dir/sid")" >/dev/null; then
    echo "the demo left its fake service running" >&2
    exit 1
  fi
  rm -rf "$demo_dir"
fi

if runs windows; then
  build_dev
  stage "Windows: cross-build (the first run builds and caches libcurl)"
  mapfile -t windows_outputs < <(scripts/build-windows.sh)
  windows_zip="${windows_outputs[0]}"
  windows_msi="${windows_outputs[1]}"
  windows_spdx="${windows_outputs[2]}"
  windows_exe="${windows_outputs[3]}"
  version="$(sed -n 's/^project(quorvath VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

  stage "Windows: the exe's version resource against CMake's version ($version)"
  for field in FileVersion ProductVersion; do
    found="$(wrestool -x --raw -t 16 "$windows_exe" | iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
      awk -v f="$field" 'found && /^[0-9]+(\.[0-9]+)+$/ {print; exit}
        index($0, f) && substr($0, length($0) - length(f) + 1) == f {found = 1}')"
    [[ "$found" == "$version" ]] || { echo "$field in quorvath.exe is '$found', not $version" >&2; exit 1; }
  done
  wrestool -l "$windows_exe" | grep -q 'type=group_icon' || { echo "quorvath.exe has no icon" >&2; exit 1; }
  # Bound at load time only to KnownDLLs, which Windows takes from System32
  # alone; every other DLL binds at first use, after the search is restricted.
  imports="$(x86_64-w64-mingw32-objdump -p "$windows_exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')"
  for dll in $imports; do
    case "$dll" in
      advapi32.dll | kernel32.dll | msvcrt.dll | ws2_32.dll | user32.dll | gdi32.dll | ole32.dll | shell32.dll) ;;
      *) echo "quorvath.exe loads $dll at start-up, where a planted copy would be found" >&2; exit 1 ;;
    esac
  done
  wrestool -l "$windows_exe" | grep -q -- '--type=24 ' || { echo "quorvath.exe has no manifest" >&2; exit 1; }

  stage "Windows: every path the read-mes name for the zip is where Explorer's Extract All puts it"
  zip_listing="$(unzip -Z1 "$windows_zip")"
  # Explorer extracts into a folder named after the zip: a folder of that name
  # inside the zip would be nested in it, one level off what the read-mes say.
  zip_folder="$(basename "$windows_zip" .zip)"
  if grep -q "^$zip_folder/" <<<"$zip_listing"; then
    echo "the zip holds a $zip_folder folder, which Explorer would nest in another" >&2
    exit 1
  fi
  for doc in packaging/windows/README.txt README.ja.md; do
    grep -o 'quorvath-[0-9][0-9.]*-windows-x64[^ `"）)]*' "$doc" | sort -u | while read -r named; do
      case "$named" in
        *.zip | *.msi | *.spdx.json)
          [[ -e "build/windows/$named" ]] || { echo "$doc names $named, which the build does not make" >&2; exit 1; } ;;
        *)
          path="${named//\\//}"
          [[ "${path%%/*}" == "$zip_folder" ]] ||
            { echo "$doc names the folder ${path%%/*}; the zip holds $zip_folder" >&2; exit 1; }
          [[ "$path" == "$zip_folder" ]] || grep -qx "${path#"$zip_folder"/}" <<<"$zip_listing" ||
            { echo "$doc names $named, which is not in the zip" >&2; exit 1; } ;;
      esac
    done
  done
  for file in quorvath.exe README.txt README.ja.md LICENSE.txt licenses/curl.txt; do
    grep -qx "$file" <<<"$zip_listing" || { echo "the zip lacks $file" >&2; exit 1; }
  done

  stage "Windows: the bill of materials (SPDX 2.3), the libcurl the exe was built with, the zip's files"
  python3 tests/release/check_spdx.py "$windows_spdx"
  windows_prefix="$(sed -n 's/^QUORVATH_WINDOWS_PREFIX:[A-Z]*=//p' build/windows/CMakeCache.txt)"
  # The cache folder is windows-curl-<Debian source version>-<recipe>.
  curl_built="$(basename "$windows_prefix" | sed 's/^windows-curl-//; s/-[0-9a-f]*$//')"
  curl_named="$(python3 -c 'import json, sys
print(next(p["versionInfo"] for p in json.load(open(sys.argv[1]))["packages"] if p["name"] == "curl"))' \
    "$windows_spdx")"
  curl_in_exe="$(grep -m 1 -aoE 'libcurl/[0-9.]+' "$windows_exe" | head -n 1)"
  if [[ "$curl_named" != "$curl_built" || "libcurl/${curl_named%-*}" != "$curl_in_exe" ]]; then
    echo "the bill names curl $curl_named; the build used $curl_built and the exe holds $curl_in_exe" >&2
    exit 1
  fi
  zip_files="$(unzip -Z1 "$windows_zip" | grep -v '/$' | LC_ALL=C sort | while read -r name; do
    echo "$(unzip -p "$windows_zip" "$name" | sha256sum | cut -d' ' -f1)  ./$name"
  done)"
  matches_bill "$windows_spdx" "$(basename "$windows_zip")" "$zip_files" "in the zip"
  if grep -aqF -e "$PWD" -e "$(dirname "$windows_prefix")" "$windows_exe"; then
    echo "quorvath.exe names a folder of the machine that built it" >&2
    exit 1
  fi

  stage "Windows: unit and end-to-end tests under wine"
  WINEPREFIX="$(mktemp -d)"
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  quietly wineboot -i
  run_ctest --preset windows -j"$jobs"
  QUORVATH_WINDOWS_EXE="$windows_exe" QUORVATH_PLANTED_DLL="$PWD/build/windows/tests/bcrypt.dll" \
    run_ctest --test-dir build/dev -L wine

  stage "Windows: the installer over an older one, run through a quiz, and removed"
  profile="$WINEPREFIX/drive_c/users/$(id -un)"
  installed="$profile/AppData/Local/Programs/Quorvath"
  start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  shortcut="$start_menu/Quorvath.lnk"
  # The same tree as an older version (a setting only this test uses): the
  # real installer must replace it, leaving one program and one entry.
  QUORVATH_WINDOWS_PREFIX="$windows_prefix" quietly cmake --preset windows -B build/windows-older \
    -DQUORVATH_MSI_VERSION=0.0.1
  (source scripts/lib/reproducible.sh &&
    quietly scripts/lib/make-msi.sh build/windows build/windows-older/quorvath.wxs build/windows-older/older.msi)
  quietly wine msiexec /i "$(winepath -w build/windows-older/older.msi)" /qn
  quietly wine msiexec /i "$(winepath -w "$windows_msi")" /qn
  uninstall_entries() {
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
      tr -d '\r' | grep -E '^ +DisplayName +REG_SZ +Quorvath$' | wc -l
  }
  [[ "$(uninstall_entries)" -eq 1 ]] ||
    { echo "after the upgrade there are $(uninstall_entries) uninstall entries, not 1" >&2; exit 1; }
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -qE "^ +DisplayVersion +REG_SZ +$version$" ||
    { echo "the uninstall entry does not name version $version" >&2; exit 1; }
  shortcuts="$(find "$start_menu" -iname 'quorvath*.lnk' | wc -l)"
  [[ "$shortcuts" -eq 1 ]] || { echo "after the upgrade there are $shortcuts shortcuts, not 1" >&2; exit 1; }
  for file in quorvath.exe README.txt README.ja.md LICENSE.txt licenses/curl.txt; do
    [[ -f "$installed/$file" ]] || { echo "the installer did not put $file in place" >&2; exit 1; }
  done
  [[ -f "$shortcut" ]] || { echo "the installer made no Start-menu shortcut" >&2; exit 1; }
  msi_files="$(cd "$profile/AppData/Local" && find Programs/Quorvath -type f | LC_ALL=C sort |
    while read -r name; do echo "$(sha256sum <"$name" | cut -d' ' -f1)  ./$name"; done)"
  matches_bill "$windows_spdx" "$(basename "$windows_msi")" "$msi_files" "the installer put in place"
  # The read-mes name the installed program's path: it is where they say.
  for doc in packaging/windows/README.txt README.ja.md; do
    grep -o '%LOCALAPPDATA%[^ `"）)]*' "$doc" | sort -u | while read -r named; do
      path="${named#%LOCALAPPDATA%}"
      [[ -e "$profile/AppData/Local${path//\\//}" ]] || { echo "$doc names $named, not installed" >&2; exit 1; }
    done
  done
  QUORVATH_WINDOWS_EXE="$installed/quorvath.exe" quietly build/dev/tests/windows_e2e_tests \
    --gtest_filter='WindowsE2E.DialogueIsByteIdenticalToTheLinuxBuild'
  quietly wine msiexec /x "$(winepath -w "$windows_msi")" /qn
  [[ ! -e "$installed/quorvath.exe" && ! -e "$shortcut" && "$(uninstall_entries)" -eq 0 ]] ||
    { echo "uninstalling left the program, its shortcut or its entry" >&2; exit 1; }
  wineserver -k || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
fi

if runs release; then
  stage "release: built by scripts/release.sh"
  source scripts/lib/reproducible.sh
  first="$(scripts/release.sh | tail -n 1)"
  stage "release: built again elsewhere (another folder, TZ, locale, umask 002, one job, later, a slow wixl, folders listed in a shuffled order), compared"
  sleep 2
  release_scratch="$(mktemp -d)"
  elsewhere="$release_scratch/another-clone"
  mkdir "$release_scratch/tree" "$elsewhere"
  copy_source "$release_scratch/tree"
  # The copy is seen through disorderfs, which lists every folder in a new
  # random order, so that no artifact may follow the order of a listing.
  unmount_copy() { fusermount -u "$elsewhere" 2>/dev/null || fusermount3 -u "$elsewhere" 2>/dev/null || umount "$elsewhere"; }
  if disorderfs --shuffle-dirents=yes --reverse-dirents=no "$release_scratch/tree" "$elsewhere" \
    >>"$PROGRESS_LOG" 2>&1; then
    trap 'unmount_copy || true' EXIT
  else
    echo "       FUSE is not available here: the copy's folders are listed in the file system's own order" >&2
    rmdir "$elsewhere"
    mv "$release_scratch/tree" "$elsewhere"
  fi
  # A locale whose collation puts "-" and "_" in another order than C's, made
  # in the scratch folder (LOCPATH) so that the machine's own stay as they are.
  localedef -i en_US -f UTF-8 "$release_scratch/en_US.UTF-8" >>"$PROGRESS_LOG" 2>&1 ||
    fail_with_log "localedef en_US.UTF-8"
  # Tools that read the clock start 1.2 s late in this build, so that a fake
  # clock left running shows as a difference.
  mkdir "$release_scratch/slow"
  printf '#!/bin/sh\nsleep 1.2\nexec %q "$@"\n' "$(command -v wixl)" >"$release_scratch/slow/wixl"
  chmod +x "$release_scratch/slow/wixl"
  # SOURCE_DATE_EPOCH and QUORVATH_SOURCE_COMMIT come from here: the copy is
  # no git checkout.
  second="$(cd "$elsewhere" && umask 002 && PATH="$release_scratch/slow:$PATH" TZ=Pacific/Chatham \
    LOCPATH="$release_scratch" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" taskset -c 0 scripts/release.sh 2>>"$PROGRESS_LOG" | tail -n 1)"
  if ! cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
    diff "$first/SHA256SUMS" "$second/SHA256SUMS" >&2 || true
    differing="$( (diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true) | sed -n 's/^< [0-9a-f]*  //p' | head -n 1)"
    diffoscope --text - "$first/$differing" "$second/$differing" 2>&1 | head -n 80 >&2 || true
    echo "two builds of the same source differ: $differing" >&2
    exit 1
  fi
  (cd "$first" && sha256sum --quiet -c SHA256SUMS)
  bills=("$first"/*.spdx.json)
  [[ ${#bills[@]} -eq 2 ]] || { echo "the release has ${#bills[@]} bills of materials, not 2" >&2; exit 1; }
  python3 tests/release/check_spdx.py "${bills[@]}"
  cat "$first/SHA256SUMS"
  stage "release: the source tarball, unpacked where there is no git, by the README's recipe"
  unpacked="$release_scratch/unpacked"
  mkdir "$unpacked"
  tar -xzf "$first"/quorvath-*.tar.gz -C "$unpacked"
  tops=("$unpacked"/*)
  [[ ${#tops[@]} -eq 1 && "$(basename "${tops[0]}")" == "$(basename "$first"/quorvath-*.tar.gz .tar.gz)" ]] ||
    { echo "the source tarball does not hold one folder named after it" >&2; exit 1; }
  if git rev-parse --show-toplevel >/dev/null 2>&1; then
    diff <(git ls-files | LC_ALL=C sort) <(cd "${tops[0]}" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >&2 ||
      { echo "the source tarball does not hold the commit's files (> extra, < missing)" >&2; exit 1; }
  fi
  follow_recipe "${tops[0]}"
  build_dev
  WINEPREFIX="$release_scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    tests/release/check-signatures.sh "$elsewhere" >/dev/null
  if mountpoint -q "$elsewhere"; then
    unmount_copy
    trap - EXIT
  fi
  rm -rf "$release_scratch"
fi

if runs sanitize; then
  stage "build under AddressSanitizer and UndefinedBehaviorSanitizer (the sanitize preset)"
  quietly cmake --preset sanitize
  build --preset sanitize -j"$jobs"
  stage "unit and end-to-end tests under the sanitizers"
  run_ctest --preset sanitize -j"$jobs"
fi

if runs fuzz; then
  stage "fuzz targets, ${FUZZ_SECONDS:-60} s each, side by side"
  quietly cmake --preset fuzz
  build --preset fuzz -j"$jobs"
  pids=()
  for target in build/fuzz/fuzz/fuzz_*; do
    name="${target##*/fuzz_}"
    mkdir -p "build/fuzz/corpus-$name"
    "$target" -max_total_time="${FUZZ_SECONDS:-60}" -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus-$name" "fuzz/seeds/$name" >"build/logs/fuzz-$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    name="${entry#*:}"
    if ! wait "${entry%%:*}"; then
      tail -n 60 "build/logs/fuzz-$name.log" >&2
      fail_with_log "fuzz target $name (its log: build/logs/fuzz-$name.log)"
    fi
    echo "$name: $(tail -n 1 "build/logs/fuzz-$name.log")"
  done
fi

stage "all tests passed: ${wanted[*]}"
