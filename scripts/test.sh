#!/usr/bin/env bash
# Builds the Windows executables of every toolchain with their corpus, and the unit tests, then
# runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh test
cmake --preset host
cmake --build --preset host --parallel "$(nproc)"
ctest --preset host --parallel "$(nproc)"
