# Sourced by the scripts: one line per stage with the time since the script
# began, the compiler's progress while a build runs, and every command's full
# output in one log file, which is named when something fails.
#
#   stage "what begins now"
#   quietly COMMAND...        # output to the log only
#   build BUILD_DIR [ARGS...] # cmake --build, showing its progress
#   with_progress COMMAND...  # output to the log, what it is doing shown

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

# Shows what a long command is doing, from its output on standard input:
# the compiler's percentage ("[ 42%] Building", none when all is built), the
# tests run ("12/151 Test"), and the lines a script marks with "== " (a new
# step: its counter starts anew).
# On a terminal the counter is redrawn on one line; elsewhere (CI) every tenth
# of the way gets a line of its own. A counter never goes back: make prints
# each target's own percentage, so a smaller one than shown is not shown.
show_progress() {
  local what="" shown=-10 line value label
  while IFS= read -r line; do
    if [[ "$line" == "== "* ]]; then
      [[ -t 2 && -n "$what" ]] && printf '\n' >&2
      printf '        %s\n' "${line#== }" >&2
      what="" shown=-10
      continue
    fi
    if [[ "$line" =~ ^\[\ *([0-9]+)%\]\ (Building|Linking) ]]; then
      label="compiling" value=${BASH_REMATCH[1]}
    elif [[ "$line" =~ ^\ *([0-9]+)/([0-9]+)\ Test\  ]]; then
      label="testing" value=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    else
      continue
    fi
    if [[ "$label" != "$what" ]]; then
      [[ -t 2 && -n "$what" ]] && printf '\n' >&2
      what="$label" shown=-10
    fi
    if [[ -t 2 ]]; then
      ((value > shown)) || continue
      printf '\r        %s: %3d%%' "$what" "$value" >&2
      shown=$value
    elif ((value >= shown + 10 || (value == 100 && shown < 100))); then
      printf '        %s: %3d%%\n' "$what" "$value" >&2
      shown=$value
    fi
  done
  [[ -t 2 && -n "$what" ]] && printf '\r\033[K' >&2
  return 0
}

# Runs a command with its output in the log and its progress shown.
with_progress() {
  set -o pipefail
  "$@" 2>&1 | tee -a "$PROGRESS_LOG" | show_progress || fail_with_log "$*"
}

build() {
  with_progress cmake --build "$@"
}
