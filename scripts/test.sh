#!/usr/bin/env bash
# Builds the Windows executables of every toolchain with their corpus, and the unit tests, then
# runs every test through CTest. One run at a time in a checkout: a second waits for the first,
# whose trees, corpus and Wine prefix it would otherwise build over and stop.
set -euo pipefail
if [[ $# -gt 0 ]]; then
  usage="usage: $0 (it takes no arguments)"
  if [[ $# -eq 1 && ( $1 == --help || $1 == -h ) ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2
  exit 2
fi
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
