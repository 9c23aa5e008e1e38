#!/usr/bin/env bash
# Proves the offline try-out: scripts/demo.sh, fed through a pipe, plays a
# whole quiz, and leaves no file and no process behind.
#   tests/demo/check-demo.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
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
