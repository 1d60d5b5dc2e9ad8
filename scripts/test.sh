#!/usr/bin/env bash
# Builds both Windows executables and the unit tests, then runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make g++ libgtest-dev python3 python3-pefile python3-unicorn \
  g++-mingw-w64-x86-64-win32 wine64
cmake --preset host
cmake --build --preset host --parallel "$(nproc)"
ctest --preset host --parallel "$(nproc)"
