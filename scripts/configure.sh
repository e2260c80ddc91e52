#!/usr/bin/env bash
# Configures the release build in build/ (CMakePresets.json's "release"), as ./run.sh and
# ./test.sh build it. A build/ that came along with a copied checkout belongs to the folder it was
# made in, which CMake refuses to reuse: it is removed first and made afresh here.
# Usage: scripts/configure.sh [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

cache=build/CMakeCache.txt
if [ -f "$cache" ]; then
  made_in="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  if [ -n "$made_in" ] && [ "$(cd "$made_in" 2>/dev/null && pwd -P)" != "$(pwd -P)" ]; then
    echo "build/ was made for the checkout in $made_in: building afresh in build/ here." >&2
    rm -rf build
  fi
fi
cmake --preset release "$@" >/dev/null
