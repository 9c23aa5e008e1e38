#!/usr/bin/env bash
# Proves the signed release: signed with throw-away keys (an OpenPGP key and a
# code-signing certificate from a throw-away CA, removed afterwards), its
# SHA256SUMS.asc, .dsc (dscverify), exe and installer verify, a copy with one
# byte changed fails each check, a published exe signature made for other
# bytes and a published .dsc that signs other text are refused when a
# rebuild attaches them, the signed exe plays a quiz under wine, and
# a rebuild in a copy of the source that is no checkout, with the published
# signatures attached, gives the same SHA256SUMS.
#   tests/release/check-signatures.sh
# Uses the dev build's test programs and WINEPREFIX (a prefix of its own when
# unset); prints the signed release's folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source scripts/lib/reproducible.sh
source tests/lib/checks.sh
keys="$(mktemp -d)"
trap 'gpgconf --homedir "$keys/gnupg" --kill all >/dev/null 2>&1 || true; [[ -z "${WINEPREFIX:-}" ]] || wineserver -k 2>/dev/null || true; rm -rf "$keys"' EXIT

stage "signatures: throw-away keys (OpenPGP, and a code-signing certificate from a CA of its own)"
mkdir -m 700 "$keys/gnupg"
gpg --homedir "$keys/gnupg" --batch --quiet --passphrase '' \
  --quick-gen-key 'Quorvath test release <release@example.invalid>' ed25519 sign 1d 2>>"$PROGRESS_LOG"
fingerprint="$(gpg --homedir "$keys/gnupg" --list-keys --with-colons 2>>"$PROGRESS_LOG" |
  awk -F: '/^fpr/ {print $10; exit}')"
# Valid from a day before the source's time, which the signatures carry.
issued() { faketime "@$((SOURCE_DATE_EPOCH - 86400))" openssl "$@" >>"$PROGRESS_LOG" 2>&1; }
(cd "$keys" &&
  issued req -x509 -newkey rsa:3072 -nodes -days 30 -subj '/CN=Quorvath Test Code CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout ca.key -out ca.pem &&
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >signer.ext &&
  issued req -new -newkey rsa:3072 -nodes -subj '/CN=Quorvath Test Publisher' \
    -keyout signer.key -out signer.csr &&
  issued x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30 -sha256 \
    -extfile signer.ext -out signer.pem &&
  head -c 24 /dev/urandom | base64 >password &&
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
    -passout file:password -out signer.p12)
password="$(cat "$keys/password")"

stage "signatures: the release, signed"
signed="$(GNUPGHOME="$keys/gnupg" QUORVATH_OPENPGP_KEY="$fingerprint" \
  QUORVATH_CODESIGN_PKCS12="$keys/signer.p12" QUORVATH_CODESIGN_PASSWORD_FILE="$keys/password" \
  scripts/release.sh 2>"$keys/release.err" | tail -n 1)" || { cat "$keys/release.err" >&2; exit 1; }
cat "$keys/release.err" >>"$PROGRESS_LOG"
if grep -rqF -- "$password" "$keys/release.err" "$PROGRESS_LOG"; then
  echo "the code-signing password shows in the output" >&2
  exit 1
fi

stage "signatures: SHA256SUMS.asc, the .dsc, the exe and the installer verify; a changed byte fails each"
zip="$(ls "$signed"/quorvath-*-windows-x64.zip)"
msi="${zip%.zip}.msi"
exe="$keys/quorvath.exe"
unzip -p "$zip" quorvath.exe >"$exe"
for sig in "${zip%.zip}.exe.sig" "$msi.sig"; do
  grep -q " \./$(basename "$sig")$\|  $(basename "$sig")$" "$signed/SHA256SUMS" ||
    { echo "SHA256SUMS does not list $(basename "$sig")" >&2; exit 1; }
done
verify_gpg() { gpg --homedir "$keys/gnupg" --batch --verify "$signed/SHA256SUMS.asc" "$1" >/dev/null 2>&1; }
verify_authenticode() { osslsigncode verify -CAfile "$keys/ca.pem" -in "$1" >/dev/null 2>&1; }
# The copy of FILE with the byte at its middle changed.
changed() {
  local copy="$keys/changed-$(basename "$1")"
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 1
open(sys.argv[2], "wb").write(data)' "$1" "$copy"
  echo "$copy"
}
verify_gpg "$signed/SHA256SUMS" || { echo "SHA256SUMS.asc does not verify" >&2; exit 1; }
! verify_gpg "$(changed "$signed/SHA256SUMS")" || { echo "a changed SHA256SUMS verifies" >&2; exit 1; }
# dscverify also checks the files the .dsc lists against its sums.
gpg --homedir "$keys/gnupg" --export "$fingerprint" >"$keys/release-keyring.gpg" 2>>"$PROGRESS_LOG"
verify_dsc() {
  (cd "$(dirname "$1")" && dscverify --no-default-keyrings --keyring "$keys/release-keyring.gpg" \
    "$(basename "$1")" >>"$PROGRESS_LOG" 2>&1)
}
dsc="$(ls "$signed"/quorvath_*.dsc)"
verify_dsc "$dsc" || { echo "the .dsc's signature or its files' sums do not verify" >&2; exit 1; }
# Each changed copy among intact copies of the other files, under its own name.
mkdir "$keys/source"
cp "$signed"/quorvath_*.orig.tar.gz "$signed"/quorvath_*.debian.tar.xz "$keys/source/"
mv "$(changed "$dsc")" "$keys/source/$(basename "$dsc")"
! verify_dsc "$keys/source/$(basename "$dsc")" || { echo "a changed .dsc verifies" >&2; exit 1; }
cp "$dsc" "$keys/source/"
debian_tar="$(ls "$keys/source"/quorvath_*.debian.tar.xz)"
mv "$(changed "$debian_tar")" "$debian_tar"
! verify_dsc "$keys/source/$(basename "$dsc")" || { echo "a changed .debian.tar.xz passes dscverify" >&2; exit 1; }
for file in "$exe" "$msi"; do
  verify_authenticode "$file" || { echo "$(basename "$file")'s Authenticode signature does not verify" >&2; exit 1; }
  ! verify_authenticode "$(changed "$file")" || { echo "a changed $(basename "$file") verifies" >&2; exit 1; }
done
(cd "$signed" && sha256sum --quiet -c SHA256SUMS)

stage "signatures: a published signature for other bytes, or a .dsc signing other text, is refused"
# osslsigncode attaches a signature whatever it was made for: the release's
# own comparison of digests is the only guard.
published="$keys/published"
mkdir "$published"
osslsigncode remove-signature -in "$exe" -out "$keys/unsigned.exe" >/dev/null
osslsigncode sign -pkcs12 "$keys/signer.p12" -readpass "$keys/password" -h sha256 -n Quorvath \
  -in "$(changed "$keys/unsigned.exe")" -out "$keys/other-signed.exe" >/dev/null
exe_sig="$(basename "${zip%.zip}.exe.sig")"
osslsigncode extract-signature -in "$keys/other-signed.exe" -out "$published/$exe_sig" >/dev/null
# The premise: attached, the misfit signature stays in the file.
osslsigncode attach-signature -sigin "$published/$exe_sig" -in "$keys/unsigned.exe" \
  -out "$keys/misfit.exe" >/dev/null 2>&1 || true
osslsigncode extract-signature -in "$keys/misfit.exe" -out "$keys/misfit.p7" >/dev/null 2>&1 ||
  { echo "osslsigncode no longer keeps a signature made for other bytes: check this test" >&2; exit 1; }
# The signature is looked up by the name the release publishes it under.
mkdir "$keys/attached"
attach() { (source scripts/lib/codesign.sh && cp "$exe" "$keys/attached.exe" &&
  QUORVATH_ATTACH_SIGNATURES="$1" authenticode "$keys/attached.exe" "$keys/attached/$exe_sig") \
  >>"$PROGRESS_LOG" 2>&1; }
attach "$signed" || { echo "the release's own exe signature is not attached" >&2; exit 1; }
! attach "$published" || { echo "a signature made for other bytes is attached" >&2; exit 1; }
# The build's own .dsc, and a published one that signs it with a line changed.
build_dsc="$(ls build/package/quorvath_*.dsc)"
sed 's/^Version: \(.*\)$/Version: \1+other/' "$build_dsc" >"$keys/other.dsc"
! cmp -s "$build_dsc" "$keys/other.dsc" || { echo "the .dsc has no Version line to change" >&2; exit 1; }
gpg --homedir "$keys/gnupg" --batch --yes --quiet --local-user "$fingerprint" --clearsign \
  --output "$published/$(basename "$build_dsc")" "$keys/other.dsc" 2>>"$PROGRESS_LOG"
mkdir "$keys/dsc-release"
put_dsc() { (source scripts/lib/dsc-signature.sh &&
  QUORVATH_ATTACH_SIGNATURES="$1" release_dsc "$build_dsc" "$keys/dsc-release") >>"$PROGRESS_LOG" 2>&1; }
put_dsc "$signed" && cmp -s "$keys/dsc-release/$(basename "$build_dsc")" "$dsc" ||
  { echo "the release's own signed .dsc is not attached" >&2; exit 1; }
rm "$keys/dsc-release/$(basename "$build_dsc")"
! put_dsc "$published" || { echo "a .dsc signing other text is attached" >&2; exit 1; }
[[ ! -e "$keys/dsc-release/$(basename "$build_dsc")" ]] || { echo "a refused .dsc was written" >&2; exit 1; }

stage "signatures: the signed exe through a quiz under wine"
need_dev_build
WINEPREFIX="${WINEPREFIX:-$keys/wine}"
export WINEPREFIX WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}" WINEDEBUG="${WINEDEBUG:--all}"
[[ -d "$WINEPREFIX" ]] || quietly wineboot -i
QUORVATH_WINDOWS_EXE="$exe" quietly build/dev/tests/windows_e2e_tests \
  --gtest_filter='WindowsE2E.DialogueIsByteIdenticalToTheLinuxBuild'

stage "signatures: rebuilt elsewhere with the published signatures attached, compared"
elsewhere="$keys/elsewhere"
mkdir "$elsewhere"
copy_source "$elsewhere"
rebuilt="$(cd "$elsewhere" && QUORVATH_ATTACH_SIGNATURES="$signed" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
  QUORVATH_SOURCE_COMMIT="$QUORVATH_SOURCE_COMMIT" without_compiler_cache scripts/release.sh 2>>"$PROGRESS_LOG" | tail -n 1)"
if ! diff "$signed/SHA256SUMS" "$rebuilt/SHA256SUMS" >&2; then
  echo "the rebuild with the signatures attached differs from the signed release" >&2
  exit 1
fi
echo "$signed"
