#!/usr/bin/env bash
# Builds the whole corpus: both toolchains, every optimisation level, every message of
# corpus/messages.json; writes build/corpus/ (with index.json) and build/corpus.zip.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make python3 python3-jsonschema \
  g++-mingw-w64-x86-64-win32 clang-16 lld-16
cmake --preset corpus
cmake --build --preset corpus --parallel "$(nproc)"
