# Sourced by the scripts that make artifacts, so that the same source gives
# the same bytes. One time for the whole build, SOURCE_DATE_EPOCH, which
# every time stamp in an artifact comes from (CPack reads it for the .deb's
# and the zip's members); unless the caller set it: the last commit's time in
# a git checkout, otherwise the date of the newest entry of
# packaging/changelog (a source tarball). The commit the bills of materials
# name, QUORVATH_SOURCE_COMMIT, likewise: unless the caller set it, HEAD, with
# "-dirty" when tracked files differ from it, and empty outside a checkout.
# A source tree unpacked inside some other checkout takes nothing from that
# one (scripts/lib/source-tree.sh). And one umask: files made here carry
# their modes into the artifacts (the .deb's ar members).
source "$(dirname "${BASH_SOURCE[0]}")/source-tree.sh"

# The time of the newest entry of a Debian changelog (its first trailer
# line), in seconds. A trailer that is not exactly " -- NAME <MAIL>  DATE",
# with an RFC 5322 date, stops the build: `date -d` would read a misspelt one
# as some other day, or as today, and the artifacts would silently differ.
changelog_epoch() {
  local trailer date
  trailer="$(grep -m 1 '^ --' "$1" || true)"
  local pattern='^ -- [^<>]+ <[^<>]+>  (((Mon|Tue|Wed|Thu|Fri|Sat|Sun), )?[0-9]{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4})$'
  if [[ ! "$trailer" =~ $pattern ]]; then
    echo "$1: the newest entry's trailer line cannot be read:" >&2
    echo "  '${trailer}'" >&2
    echo "  expected: ' -- Name <address>  Tue, 15 Dec 2026 09:00:00 +0000' (two spaces before the date)" >&2
    return 1
  fi
  date="${BASH_REMATCH[1]}"
  LC_ALL=C date -d "$date" +%s || { echo "$1: '$date' is no date" >&2; return 1; }
}

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  if in_own_checkout; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
  else
    SOURCE_DATE_EPOCH="$(changelog_epoch packaging/changelog)" || exit 1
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
