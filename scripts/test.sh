#!/usr/bin/env bash
# Builds the Windows executables of every toolchain with their corpus, and the unit tests, then
# runs every test through CTest. One run at a time in a checkout: a second waits for the first,
# whose trees, corpus and Wine prefix it would otherwise build over and stop.
set -euo pipefail
usage="(it takes no arguments)"
. "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
scripts/writable.sh build build/host

mkdir -p build
exec {lock}>build/.test.lock
if ! flock --nonblock "$lock"; then
  echo "a test run is running in this checkout; waiting for it to end" >&2
  flock "$lock"
fi

scripts/install-packages.sh test
cmake --preset host
cmake --build --preset host --parallel "$(nproc)"
ctest --preset host --parallel "$(nproc)"
