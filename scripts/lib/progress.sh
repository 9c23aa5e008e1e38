# Sourced by the scripts: one line per stage with the time since the script
# began, the compiler's progress while a build runs, and every command's full
# output in one log file, which is named when something fails.
#
#   stage "what begins now"
#   quietly COMMAND...        # output to the log only
#   build BUILD_DIR [ARGS...] # cmake --build, showing its progress

# A script started by another keeps its clock and its log.
PROGRESS_EPOCH="${PROGRESS_EPOCH:-$(date +%s)}"
export PROGRESS_EPOCH
mkdir -p build/logs
PROGRESS_LOG="${PROGRESS_LOG:-$PWD/build/logs/$(basename "$0" .sh)-$(date +%Y%m%d-%H%M%S).log}"
export PROGRESS_LOG
: >>"$PROGRESS_LOG"

elapsed() {
  local s=$(($(date +%s) - PROGRESS_EPOCH))
  printf '%d:%02d' $((s / 60)) $((s % 60))
}

stage() {
  printf '[%s] %s\n' "$(elapsed)" "$*" >&2
  printf '\n== [%s] %s\n' "$(elapsed)" "$*" >>"$PROGRESS_LOG"
}

fail_with_log() {
  echo "--- the end of the log ---" >&2
  tail -n 40 "$PROGRESS_LOG" >&2
  echo "FAILED: $*" >&2
  echo "The full log is $PROGRESS_LOG" >&2
  exit 1
}

quietly() {
  "$@" >>"$PROGRESS_LOG" 2>&1 || fail_with_log "$*"
}

# On a terminal the percentage is redrawn on one line; elsewhere (CI) every
# tenth of the way gets a line of its own.
build() {
  local last=-10 percent line
  set -o pipefail
  if ! cmake --build "$@" 2>&1 | tee -a "$PROGRESS_LOG" | while IFS= read -r line; do
    [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    if [[ -t 2 ]]; then
      printf '\r        compiling: %3d%%' "$percent" >&2
    elif ((percent >= last + 10)); then
      printf '        compiling: %3d%%\n' "$percent" >&2
      last=$percent
    fi
  done; then
    [[ -t 2 ]] && printf '\n' >&2
    fail_with_log "cmake --build $*"
  fi
  [[ -t 2 ]] && printf '\r\033[K' >&2
  return 0
}
