#!/usr/bin/env bash
# Builds the Windows executables of both toolchains with their corpus, and the unit tests, then
# runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian 12's python3-unicorn imports distutils without depending on python3-distutils.
scripts/install-packages.sh cmake make g++ libgtest-dev python3 python3-pefile python3-unicorn \
  python3-distutils python3-jsonschema g++-mingw-w64-x86-64-win32 clang-16 lld-16 wine64
cmake --preset host
cmake --build --preset host --parallel "$(nproc)"
ctest --preset host --parallel "$(nproc)"
