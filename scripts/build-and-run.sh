#!/usr/bin/env bash
# Builds the optimised executable and runs it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make python3 python3-jsonschema g++-mingw-w64-x86-64-win32 wine64
cmake --preset windows-release
cmake --build --preset windows-release

# A Wine prefix of the build's own; its server is stopped on the way out, so none is left running.
export WINEPREFIX="$PWD/build/windows-release/wine-prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko: the program needs neither
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
if [ ! -d "$WINEPREFIX" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 ||
    { echo "could not make the Wine prefix $WINEPREFIX" >&2; exit 1; }
fi
/usr/lib/wine/wine64 build/windows-release/hidden_message.exe
