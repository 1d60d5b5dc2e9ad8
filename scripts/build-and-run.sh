#!/usr/bin/env bash
# Builds the optimised executable and runs it under Wine, in a Wine prefix of the build's own,
# whose server ends by itself a few seconds after the program.
set -euo pipefail
if [[ $# -gt 0 ]]; then
  usage="usage: $0 (it takes no arguments)"
  if [[ $# -eq 1 && ( $1 == --help || $1 == -h ) ]]; then echo "$usage"; exit 0; fi
  echo "$usage" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
scripts/writable.sh build build/windows-release

scripts/install-packages.sh build-and-run
cmake --preset windows-release
cmake --build --preset windows-release
cmake --build --preset windows-release --target run
