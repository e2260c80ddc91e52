#!/usr/bin/env bash
# A checkout copied with its build/ (cp -a, an unpacked archive): scripts/configure.sh, which
# ./run.sh and ./test.sh use, makes build/ afresh for the copy instead of failing on CMake's
# "CMakeCache.txt directory ... is different". Only configures: nothing is built.
# Usage: tests/scripts/copied_checkout.sh [SOURCE_DIR]   (default: this repository)
set -euo pipefail
source_dir="$(cd "${1:-$(dirname "$0")/../..}" && pwd -P)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/first"
tar -C "$source_dir" --exclude='./build*' --exclude=./run --exclude=./dist --exclude=node_modules \
  --exclude=./.git -cf - . | tar -C "$work/first" -xf -
(cd "$work/first" && scripts/configure.sh -DBUILD_TESTING=OFF)
cp -a "$work/first" "$work/copy"
if ! (cd "$work/copy" && scripts/configure.sh -DBUILD_TESTING=OFF) 2>"$work/err"; then
  cat "$work/err" >&2
  echo "FAILED: configuring the copy" >&2
  exit 1
fi
grep -q "building afresh" "$work/err" || { echo "FAILED: no word of the fresh build" >&2; exit 1; }
home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$work/copy/build/CMakeCache.txt")"
if [ "$home" != "$(cd "$work/copy" && pwd -P)" ]; then
  echo "FAILED: the copy's build/ is for $home" >&2
  exit 1
fi
# The original keeps its own build/, and configuring it again changes nothing.
(cd "$work/first" && scripts/configure.sh -DBUILD_TESTING=OFF) 2>"$work/err2"
[ ! -s "$work/err2" ] || { cat "$work/err2" >&2; echo "FAILED: the original was rebuilt" >&2; exit 1; }
echo "copied checkout: 1 passed, 0 failed"
