#!/usr/bin/env bash
# Proves the Windows program as a learner gets it: cross-built, its version
# resource, icon, manifest and load-time imports; every path the read-mes
# name is where Explorer's Extract All puts it; its bill of materials matches
# the zip and the libcurl built in; its unit and end-to-end tests pass under
# wine; and its installer replaces an older one, plays a quiz and uninstalls.
#   tests/windows/check-windows.sh      (uses the dev build's test programs)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source tests/lib/checks.sh
jobs="$(nproc)"
need_dev_build
stage "Windows: cross-build (the first run builds and caches libcurl)"
mapfile -t windows_outputs < <(scripts/build-windows.sh)
windows_zip="${windows_outputs[0]}"
windows_msi="${windows_outputs[1]}"
windows_spdx="${windows_outputs[2]}"
windows_exe="${windows_outputs[3]}"
version="$(project_version)"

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
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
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
