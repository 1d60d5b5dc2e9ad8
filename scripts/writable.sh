#!/usr/bin/env bash
# Stops, in one line, where a directory that a command writes into stands but is not this user's
# to write: a tree another user (root, most often) built, which CMake would otherwise refuse in a
# page of errors, one of them misleading.
#   scripts/writable.sh DIRECTORY...
set -euo pipefail
for directory in "$@"; do
  if [[ -e $directory && ! -w $directory ]]; then
    echo "$directory is $(stat -c %U "$directory")'s, and $(id -un) cannot write it: run as" \
         "that user, or in a checkout of your own" >&2
    exit 2
  fi
done
