#!/usr/bin/env bash
# Builds the program, the floor, the usual build and the reveal_string micro-benchmark, then
# prints their figures side by side; then builds and checks the whole corpus and prints each
# member's figures. Not a test: it judges nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian 12's python3-unicorn imports distutils without depending on python3-distutils.
scripts/install-packages.sh cmake make g++ python3 python3-pefile python3-unicorn \
  python3-distutils python3-jsonschema libbenchmark-dev g++-mingw-w64-x86-64-win32 clang-16 lld-16 wine64
cmake --preset windows-release
cmake --build --preset windows-release
# The floor and the usual build, cross-built with the program's toolchain and optimisation.
cmake -S bench -B build/bench/windows --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build build/bench/windows
cmake -S bench -B build/bench/host -DCMAKE_BUILD_TYPE=Release
cmake --build build/bench/host

# A Wine prefix of the benchmark's own, with one server for all runs, stopped on the way out.
export WINEPREFIX="$PWD/build/bench/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver --persistent </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1

/usr/bin/python3 bench/compare.py --wine /usr/lib/wine/wine64 --prefix "$WINEPREFIX" \
  --strip x86_64-w64-mingw32-strip \
  --program build/windows-release/hidden_message.exe \
  --manifest build/windows-release/hidden_message.json \
  --floor build/bench/windows/floor.exe --usual build/bench/windows/usual.exe \
  --reveal-benchmark build/bench/host/reveal_benchmark "$@"

echo
/usr/bin/python3 bench/corpus.py --cmake cmake --objdump x86_64-w64-mingw32-objdump \
  --wine /usr/lib/wine/wine64 --wineserver /usr/lib/wine/wineserver --prefix "$WINEPREFIX"
