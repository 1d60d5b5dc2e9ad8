#!/usr/bin/env bash
# Builds the optimised executable and runs it under Wine, in a Wine prefix of the build's own,
# whose server ends by itself a few seconds after the program.
set -euo pipefail
usage="(it takes no arguments)"
. "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
scripts/writable.sh build build/windows-release

scripts/install-packages.sh build-and-run
cmake --preset windows-release
cmake --build --preset windows-release
cmake --build --preset windows-release --target run
