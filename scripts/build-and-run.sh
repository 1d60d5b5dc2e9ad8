#!/usr/bin/env bash
# Builds the optimised executable and runs it under Wine, in a Wine prefix of the build's own,
# whose server ends by itself a few seconds after the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build-and-run
cmake --preset windows-release
cmake --build --preset windows-release
cmake --build --preset windows-release --target run
