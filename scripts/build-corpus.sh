#!/usr/bin/env bash
# Builds the whole corpus, every toolchain, optimisation level and message of corpus/matrix.json:
# writes build/corpus/ (with index.json) and build/corpus.zip.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh corpus
cmake --preset corpus
cmake --build --preset corpus --parallel "$(nproc)"
