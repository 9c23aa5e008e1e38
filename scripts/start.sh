#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
# Says what stage it is in on standard error; the build's full output goes to
# a log under build/logs/, named if something fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/progress.sh

stage "checking the Debian packages it needs"
scripts/install-deps.sh build
stage "configuring (the release preset: build/optimised)"
quietly cmake --preset release
stage "compiling the program"
build --preset release -j"$(nproc)" --target quorvath
stage "starting build/optimised/quorvath"
exec build/optimised/quorvath
