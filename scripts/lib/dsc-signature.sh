# Sourced by scripts/release.sh (and by the signatures check, which offers it
# published .dsc files that must be refused): puts the Debian source
# package's .dsc into a release, signed with QUORVATH_OPENPGP_KEY, or as the
# signed one that QUORVATH_ATTACH_SIGNATURES publishes when the text it signs
# is this build's .dsc byte for byte, or as it is.

# The text a clearsigned FILE signs, as it was before signing.
clearsigned_text() {
  awk '/^-----BEGIN PGP SIGNATURE-----$/ { exit }
       body { print }
       started && /^$/ { body = 1 }
       /^-----BEGIN PGP SIGNED MESSAGE-----$/ { started = 1 }' "$1" | sed 's/^- //'
}

# Puts the .dsc DSC into the folder RELEASE; fails, writing nothing, when
# the published one signs another text.
release_dsc() {
  local dsc="$1" target="$2/$(basename "$1")"
  local published="${QUORVATH_ATTACH_SIGNATURES:-}/$(basename "$dsc")"
  if [[ -n "${QUORVATH_ATTACH_SIGNATURES:-}" && -f "$published" ]] &&
    grep -qx -- '-----BEGIN PGP SIGNED MESSAGE-----' "$published"; then
    cmp -s <(clearsigned_text "$published") "$dsc" ||
      { echo "$published signs another .dsc than this build's" >&2; return 1; }
    cp "$published" "$target"
  elif [[ -n "${QUORVATH_OPENPGP_KEY:-}" ]]; then
    gpg --batch --yes --quiet --local-user "$QUORVATH_OPENPGP_KEY" --clearsign --output "$target" "$dsc"
  else
    cp "$dsc" "$target"
  fi
}
