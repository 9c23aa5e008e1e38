# Sourced by the scripts that make artifacts, so that the same source gives
# the same bytes. One time for the whole build, SOURCE_DATE_EPOCH, which
# every time stamp in an artifact comes from (CPack reads it for the .deb's
# and the zip's members); unless the caller set it: the last commit's time in
# a git checkout, otherwise the date of the newest entry of
# packaging/changelog (a source tarball). And one umask: files made here
# carry their modes into the artifacts (the .deb's ar members).
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  if SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null)" && [[ -n "$SOURCE_DATE_EPOCH" ]]; then
    :
  else
    SOURCE_DATE_EPOCH="$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s)"
  fi
fi
export SOURCE_DATE_EPOCH
umask 022
