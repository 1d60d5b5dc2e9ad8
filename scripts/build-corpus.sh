#!/usr/bin/env bash
# Builds the whole corpus, every toolchain, optimisation level and message of corpus/matrix.json:
# writes build/corpus/ (with index.json) and build/corpus.zip. One run at a time in a checkout: a
# second waits for the first, which it would otherwise build over.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
exec {lock}>build/.build-corpus.lock
if ! flock --nonblock "$lock"; then
  echo "a corpus build is running in this checkout; waiting for it to end" >&2
  flock "$lock"
fi

scripts/install-packages.sh corpus
cmake --preset corpus
cmake --build --preset corpus --parallel "$(nproc)"
