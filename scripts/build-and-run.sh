#!/usr/bin/env bash
# Builds the optimised executable and runs it under Wine, in a Wine prefix of the build's own
# whose server is stopped once the program has ended.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build-and-run
cmake --preset windows-release
cmake --build --preset windows-release
cmake --build --preset windows-release --target run
