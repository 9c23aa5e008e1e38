# Sourced by the scripts that make artifacts, so that the same source gives
# the same bytes. One time for the whole build, SOURCE_DATE_EPOCH, which
# every time stamp in an artifact comes from (CPack reads it for the .deb's
# and the zip's members); unless the caller set it: the last commit's time in
# a git checkout, otherwise the date of the newest entry of
# packaging/changelog (a source tarball). The commit the bills of materials
# name, QUORVATH_SOURCE_COMMIT, likewise: unless the caller set it, HEAD, with
# "-dirty" when tracked files differ from it, and empty outside a checkout.
# A source tree unpacked inside some other checkout takes nothing from that
# one. And one umask: files made here carry their modes into the artifacts
# (the .deb's ar members).
in_own_checkout() {
  local top
  top="$(git rev-parse --show-toplevel 2>/dev/null)" && [[ "$(realpath "$top")" == "$(realpath "$PWD")" ]]
}

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  if in_own_checkout; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
  else
    SOURCE_DATE_EPOCH="$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s)"
  fi
fi
export SOURCE_DATE_EPOCH

if [[ -z "${QUORVATH_SOURCE_COMMIT+set}" ]]; then
  QUORVATH_SOURCE_COMMIT=""
  if in_own_checkout; then
    QUORVATH_SOURCE_COMMIT="$(git rev-parse HEAD)"
    git diff --quiet HEAD -- 2>/dev/null || QUORVATH_SOURCE_COMMIT+="-dirty"
  fi
fi
export QUORVATH_SOURCE_COMMIT
umask 022
