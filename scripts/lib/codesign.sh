# Sourced by scripts/build-windows.sh: Authenticode for the exe (before it
# goes into the zip and the installer) and for the installer. Three ways:
#   QUORVATH_ATTACH_SIGNATURES=<a release folder>: attach the signatures that
#     release published (<name>.sig), so that a rebuild gives its bytes;
#   QUORVATH_CODESIGN_PKCS12 and QUORVATH_CODESIGN_PASSWORD_FILE (and
#     optionally QUORVATH_CODESIGN_TIMESTAMP_URL, RFC 3161): sign, and leave
#     the detached signature beside the file as <file>.sig;
#   neither: the file stays unsigned.
# The password is read by osslsigncode from its file: it is never on a
# command line, in a child's environment or in the output.

# What this build does, in a few words for its progress line.
signing_mode() {
  if [[ -n "${QUORVATH_ATTACH_SIGNATURES:-}" ]]; then
    echo "the signatures published in $QUORVATH_ATTACH_SIGNATURES attached"
  elif [[ -n "${QUORVATH_CODESIGN_PKCS12:-}" ]]; then
    echo "signed with $QUORVATH_CODESIGN_PKCS12"
  else
    echo "unsigned: no QUORVATH_CODESIGN_PKCS12"
  fi
}

# Whether FILE carries a signature made for its own bytes: the digest the
# signature signs is the one computed from the file now.
signature_fits() {
  local shown current calculated
  shown="$(osslsigncode verify -in "$1" 2>/dev/null || true)"
  current="$(sed -n 's/^Current \(message digest\|DigitalSignature\) *: *\([0-9A-F]*\).*/\2/p' <<<"$shown" | head -n 1)"
  calculated="$(sed -n 's/^Calculated \(message digest\|DigitalSignature\) *: *\([0-9A-F]*\).*/\2/p' <<<"$shown" | head -n 1)"
  [[ -n "$current" && "$current" == "$calculated" ]]
}

# Gives FILE the Authenticode signature this build asks for, or none: a
# signature left from an earlier build is removed first (make does not relink
# a signed exe). When signed, the detached signature is written to SIG, and
# a rebuild attaches QUORVATH_ATTACH_SIGNATURES/<basename of SIG>.
authenticode() {
  local file="$1" sig="$2" unsigned="$1.unsigned"
  rm -f "$sig" "$unsigned"
  if osslsigncode extract-signature -in "$file" -out "$unsigned.p7" >/dev/null 2>&1; then
    osslsigncode remove-signature -in "$file" -out "$unsigned" >/dev/null
    mv "$unsigned" "$file"
  fi
  rm -f "$unsigned.p7"
  if [[ -n "${QUORVATH_ATTACH_SIGNATURES:-}" ]]; then
    local published="$QUORVATH_ATTACH_SIGNATURES/$(basename "$sig")"
    [[ -f "$published" ]] || { echo "no published signature $published" >&2; return 1; }
    mv "$file" "$unsigned"
    # osslsigncode also judges the signer's certificate against this machine's
    # authorities and fails when it does not know them; trust is the
    # verifier's question, so only whether the signature is for these bytes
    # decides here.
    osslsigncode attach-signature -sigin "$published" -in "$unsigned" -out "$file" >/dev/null 2>&1 || true
    if ! signature_fits "$file"; then
      echo "the published signature $published is not for this build's $(basename "$file")" >&2
      return 1
    fi
  elif [[ -n "${QUORVATH_CODESIGN_PKCS12:-}" ]]; then
    : "${QUORVATH_CODESIGN_PASSWORD_FILE:?set QUORVATH_CODESIGN_PASSWORD_FILE to the file of the PKCS#12 password}"
    local timestamp=()
    [[ -z "${QUORVATH_CODESIGN_TIMESTAMP_URL:-}" ]] || timestamp=(-ts "$QUORVATH_CODESIGN_TIMESTAMP_URL")
    mv "$file" "$unsigned"
    # Signed at the source's time, like every other time in the release.
    osslsigncode sign -pkcs12 "$QUORVATH_CODESIGN_PKCS12" -readpass "$QUORVATH_CODESIGN_PASSWORD_FILE" \
      -h sha256 -n Quorvath -time "$SOURCE_DATE_EPOCH" "${timestamp[@]}" \
      -in "$unsigned" -out "$file" >/dev/null
  else
    return 0
  fi
  rm -f "$unsigned"
  osslsigncode extract-signature -in "$file" -out "$sig" >/dev/null
}
