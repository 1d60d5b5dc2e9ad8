#!/usr/bin/env bash
# Builds the program, the floor, the usual build and the reveal_string micro-benchmark, then
# prints their figures side by side; then builds the whole corpus in a tree of its own, runs the
# tests' checks of every member and prints each member's figures; last, runs real string tools
# over the corpus's samples and scores them, then builds a held-out corpus from a seed of its
# own and scores them there too, and once more as a Slurm job array; last, times the whole test
# command on two cores. It writes its figures into the guides as it goes, and fails only where,
# at its end, they are not of the matrix and corpus as they stand.
set -euo pipefail
usage="[--runs N] (the timed runs under Wine of each build, at least 20)"
. "$(dirname "$0")/../scripts/usage.sh"
help_or_refuse "$@"
cd "$(dirname "$0")/.."
# The bench's scripts run under the project's Python, with its modules, as the tests' do.
python=scripts/python

scripts/install-packages.sh bench
cmake --preset windows-release
cmake --build --preset windows-release
# The floor and the usual build, cross-built with the program's toolchain and optimisation.
cmake -S bench -B build/bench/windows --toolchain "$PWD/cmake/toolchains/gcc.cmake" \
  -DHIDDEN_MESSAGE_TOOLCHAIN=gcc \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build build/bench/windows
cmake -S bench -B build/bench/host -DCMAKE_BUILD_TYPE=Release
cmake --build build/bench/host
# The tests, whose checks of the corpus the bench runs.
cmake --preset host
cmake --build --preset host --parallel "$(nproc)"

# Wine as the build found it, in a prefix of the benchmark's own, stopped on the way out.
cached() { sed -n "s/^$1:FILEPATH=//p" build/windows-release/CMakeCache.txt; }
wine=("$python" harness/wine.py --wine "$(cached WINE64)" --wineserver "$(cached WINESERVER)"
      --prefix "$PWD/build/bench/wine-prefix")
"${wine[@]}" start
trap '"${wine[@]}" stop >/dev/null' EXIT

"$python" bench/footprint.py --wine "$(cached WINE64)" \
  --prefix "$PWD/build/bench/wine-prefix" \
  --strip x86_64-w64-mingw32-strip \
  --program-tree build/windows-release \
  --floor build/bench/windows/floor.exe --usual build/bench/windows/usual.exe \
  --reveal-benchmark build/bench/host/reveal_benchmark "$@"

echo
"$python" bench/corpus.py --cmake cmake --ctest ctest --tests build/host \
  --work "$PWD/build/bench"

echo
"$python" bench/tools.py --wine "$(cached WINE64)" --prefix "$PWD/build/bench/wine-prefix" \
  --html build/bench/baselines.html --screenshot docs/baselines.png --readme tools \
  --readme-report "strings report" --readme-scale scale --work "$PWD/build/bench/evaluations" \
  build/bench/corpus/index.json

# A held-out corpus, from a seed made for this run, in trees of the bench's own (as
# scripts/build-corpus.sh --held-out builds one), with the same tools over it: only those that
# decode score there.
echo
head -c 32 /dev/urandom > build/bench/held-out.seed
"$python" tools/held_out.py --seed-file build/bench/held-out.seed \
  --output build/bench/held-out-trees/plan.json
cmake --preset held-out -B build/bench/held-out-trees \
  -DHIDDEN_MESSAGE_HELD_OUT_DIR="$PWD/build/bench/held-out" \
  -DHIDDEN_MESSAGE_HELD_OUT_PLAN="$PWD/build/bench/held-out-trees/plan.json" > /dev/null
/usr/bin/time -f "the held-out corpus built in %e s on $(nproc) cores" \
  cmake --build build/bench/held-out-trees --parallel "$(nproc)" > /dev/null
"$python" bench/tools.py --wine "$(cached WINE64)" --prefix "$PWD/build/bench/wine-prefix" \
  --html build/bench/held-out.html --public-index build/bench/corpus/index.json \
  --readme "held-out tools" --readme-offsets "record offsets" --readme-rungs "held-out rungs" \
  --work "$PWD/build/bench/held-out-evaluations" \
  build/bench/held-out/index.json
# What the layout alone tells of which record is the member's own, against chance, by rung.
echo
"$python" bench/layout_tells.py --readme "layout tells" build/bench/held-out/index.json

# The emulator's held-out evaluation again, as a Slurm job array on a Slurm of one node started
# for it, merged, against the unsharded score.
echo
"$python" bench/slurm.py --shards 3 --work "$PWD/build/bench/slurm" --allow tools \
  --allow harness --allow bench/baselines build/bench/held-out/samples.zip \
  --answers build/bench/held-out/answers.zip -- "$PWD/$python" "$PWD/bench/baselines/emulate.py" \
  {sample}

# The test command on two cores, once the guides hold this run's figures, which it checks.
echo
"$python" bench/corpus.py --cmake cmake --ctest ctest --tests build/host \
  --work "$PWD/build/bench" --test-time

# Last, the figures just written, the test time's among them, name the matrix as it stands, and
# agree with its corpus: the bench fails where they do not.
echo
"$python" bench/readme.py --check build/bench/corpus/index.json
