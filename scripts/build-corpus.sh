#!/usr/bin/env bash
# Builds the whole corpus, every toolchain, optimisation level and message of matrix/matrix.json:
# writes build/corpus/ (with index.json) and build/corpus.zip. One run at a time in a checkout: a
# second waits for the first, which it would otherwise build over.
#
# scripts/build-corpus.sh --held-out SEED_FILE [--size N] [--texts TEXTS.jsonl]
# builds a held-out corpus drawn from the secret seed in SEED_FILE (16 bytes at least) instead:
# build/held-out/, with samples.zip to hand out and answers.zip to keep (see tools/held_out.py).
# SEED_FILE and TEXTS are read from where the command is run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="[--held-out SEED_FILE [--size N] [--texts TEXTS.jsonl]]"
. "$root/scripts/usage.sh"
help_or_refuse "$@"
plan=()
if [[ ${1-} == --held-out ]]; then
  if [[ $# -lt 2 ]]; then refuse; fi
  plan=(--seed-file "$2" "${@:3}")
elif [[ $# -gt 0 ]]; then
  refuse
fi

"$root/scripts/writable.sh" "$root/build" "$root/build/corpus-trees" "$root/build/held-out-trees"
mkdir -p "$root/build"
exec {lock}>"$root/build/.build-corpus.lock"
if ! flock --nonblock "$lock"; then
  echo "a corpus build is running in this checkout; waiting for it to end" >&2
  flock "$lock"
fi

"$root/scripts/install-packages.sh" corpus
if [[ ${#plan[@]} -gt 0 ]]; then
  # The planner runs where the command was run, so that the paths it was given are the user's.
  "$root/scripts/python" "$root/tools/held_out.py" "${plan[@]}" \
    --output "$root/build/held-out-trees/plan.json"
  cd "$root"
  cmake --preset held-out
  cmake --build --preset held-out --parallel "$(nproc)"
else
  cd "$root"
  cmake --preset corpus
  cmake --build --preset corpus --parallel "$(nproc)"
fi
