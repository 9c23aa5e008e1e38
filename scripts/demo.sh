#!/usr/bin/env bash
# The whole quiz offline, in one command: builds what is missing, starts the
# fake service on a free loopback port with canned Chinese questions (slowed a
# little, so the wait indicator shows), and runs the program against it with a
# throw-away home folder, so the real env file is never touched. Any
# well-formed key is accepted. The service and the folder are removed on every
# way out: the end of the quiz, Ctrl-C, an error. While it builds, it shows
# one line per stage with the time since it began.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/progress.sh

DELAY_MS=300
stage "demo: checking the Debian packages it needs"
scripts/install-deps.sh demo >&2
stage "demo: building the program and the fake service (the dev preset: build/dev)"
quietly cmake --preset dev
# The fake service's target builds the program first: one build, one counter.
build --preset dev -j"$(nproc)" --target fake_openai
stage "demo: starting the fake service"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

build/dev/tests/fake_openai --port 0 --delay "$DELAY_MS" >"$work/service" &
server_pid=$!
for _ in $(seq 200); do
  grep -q '^OPENAI_BASE_URL=' "$work/service" && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the fake service did not start" >&2; exit 1; }
  sleep 0.05
done
base_url="$(sed -n 's/^OPENAI_BASE_URL=//p' "$work/service")"
mkdir -m 700 "$work/home"

echo "オフライン体験: キーは sk-test-offline のような形なら何でもかまいません。" >&2
status=0
env -u OPENAI_API_KEY HOME="$work/home" OPENAI_BASE_URL="$base_url" build/dev/quorvath || status=$?
exit "$status"
