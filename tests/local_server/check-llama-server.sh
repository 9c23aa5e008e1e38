#!/usr/bin/env bash
# Proves the program against a real model server, as a learner runs one:
# llama.cpp's llama-server as Debian builds it (package llama.cpp-tools, in
# Debian testing "forky"; Debian 12 has none), serving a tiny model that
# make_tiny_model.py writes here with python3-gguf from the same root. The
# cases are llama_server_e2e_test.cpp (ctest label local-server).
#   tests/local_server/check-llama-server.sh     (uses the dev build)
# The root comes from the Debian mirror this machine's apt uses, by
# mmdebstrap, once: it is kept in ~/.cache/quorvath/llama-server/ and reused
# while it holds the server. Nothing is pinned: the root has what the archive
# serves on the day it is made. Fails, saying so, when it cannot be made.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/progress.sh
source tests/lib/checks.sh
RELEASE=forky
PACKAGES=llama.cpp-tools,python3-gguf
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quorvath/llama-server"
ROOT="$CACHE/root"
SERVER="$CACHE/llama-server"
MODEL=/srv/tiny.gguf  # as the server sees it, in its root
GRAMMARS=/srv

# chroot needs root; elsewhere a user namespace maps the user to root in it.
if [[ $(id -u) -eq 0 ]]; then
  enter=(chroot)
else
  enter=(unshare --map-root-user chroot)
fi
in_root() { "${enter[@]}" "$ROOT" "$@"; }

need_dev_build

if [[ ! -x "$ROOT/usr/bin/llama-server" ]]; then
  stage "local server: a Debian $RELEASE root with $PACKAGES (once; kept in $CACHE)"
  archive="$(mirror_of "$(host_release)")"
  [[ -n "$archive" ]] || fail_with_log "apt names no Debian mirror here, so the llama-server root cannot be made"
  rm -rf "$ROOT.new"
  mkdir -p "$CACHE"
  # The testing suite's Release file may carry a Valid-Until in the past
  # (a mirror that is not refreshed daily): allowed for this root only,
  # whose packages are still checked against the archive's signed hashes.
  if ! mmdebstrap --variant=apt --include="$PACKAGES" \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    "$RELEASE" "$ROOT.new" "deb $archive $RELEASE main" >>"$PROGRESS_LOG" 2>&1; then
    fail_with_log "could not make the Debian $RELEASE root with llama-server (mmdebstrap from $archive)"
  fi
  rm -rf "$ROOT"
  mv "$ROOT.new" "$ROOT"
fi
printf '#!/bin/sh\nexec %s "%s" /usr/bin/llama-server "$@"\n' "${enter[*]}" "$ROOT" >"$SERVER"
chmod 0755 "$SERVER"
quietly in_root llama-server --version

stage "local server: the tiny model (python3-gguf in the root, fixed seed)"
quietly in_root python3 - "$MODEL" <tests/local_server/make_tiny_model.py
ls -l "$ROOT$MODEL" >>"$PROGRESS_LOG"
# The grammars that force a reasoning model's shapes on it, where the
# server reads them.
cp tests/local_server/*.gbnf "$ROOT$GRAMMARS/"

stage "local server: the real program against llama-server, end to end"
QUORVATH_LLAMA_SERVER="$SERVER" QUORVATH_TINY_MODEL="$MODEL" QUORVATH_GRAMMARS="$GRAMMARS" \
  run_ctest --preset dev -L local-server
