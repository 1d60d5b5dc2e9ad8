#!/usr/bin/env bash
# Installs what one of the README's commands needs (build-and-run, corpus, test or bench) of
# Debian's packages, those not installed yet and nothing else.
set -euo pipefail

# The reference toolchain's packages, which build the program, and every toolchain's, which build
# the corpus.
# written by tools/matrix.py sync: packages
reference_toolchain=(g++-mingw-w64-x86-64-win32)
toolchains=(g++-mingw-w64-x86-64-win32 clang-16 lld-16 llvm-16)
# end of packages

# Each command's packages, most of them those of a command before it.
build=(cmake ninja-build python3 python3-jsonschema python3-pefile "${reference_toolchain[@]}")
build_and_run=("${build[@]}" wine64)
# The word lists that held-out texts are drawn from, at the versions that
# tools/known_answer/wordlists.py pins.
corpus=("${build[@]}" "${toolchains[@]}" wamerican publicsuffix)
# Debian 12's python3-unicorn imports distutils without depending on python3-distutils.
# Chromium renders the scorer's pages, headless; qemu-user runs the members' code on CPUs that
# this one is not; make builds a tree or two as the presets' Ninja does; bubblewrap isolates a
# tool that tools/evaluate.py runs, and junitparser reads back the JUnit XML it writes; GNU
# parallel runs an evaluation's shards, as the guide shows; capstone decodes the members' code for
# the checks, the harness and the baselines alike. The bench's figures of time and memory
# are GNU time's; the bench runs an evaluation as a Slurm job array on a Slurm of one node.
test=("${corpus[@]}" wine64 g++ libgtest-dev python3-unicorn python3-distutils binutils make
      chromium qemu-user bubblewrap python3-junitparser parallel python3-capstone)
bench=("${test[@]}" libbenchmark-dev pev yara time slurmctld slurmd slurm-client munge)

usage="build-and-run|corpus|test|bench"
. "$(dirname "$0")/usage.sh"
case "${1:-}" in
  build-and-run) packages=("${build_and_run[@]}") ;;
  corpus) packages=("${corpus[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  *) help_or_refuse "$@"; refuse ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
