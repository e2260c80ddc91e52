#!/usr/bin/env bash
# Style checks for CI: clang-format on every C and C++ file, clang-tidy (.clang-tidy) on the
# service, the reader binding, the simulator and the PC/SC library. Uses
# build/compile_commands.json from ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh

need_build_packages clang-format clang-tidy
[ -f build/compile_commands.json ] || cmake -S . -B build >/dev/null

format() {
  git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
  echo "clang-format: clean"
}
timed clang-format format

tidy() {
  local log sources
  log=$(mktemp)
  ci_at_exit rm -f "$log"
  sources=$(git ls-files 'service/*.cpp' 'reader/*.cpp' 'host/*.cpp' 'tolvane/*.cpp' 'sim/*.cpp' 'pcsc/*.cpp' |
    grep -v '_win\.cpp$')
  if ! printf '%s\n' $sources | xargs -P 2 -n 4 clang-tidy -p build --quiet >"$log" 2>&1; then
    grep -E 'warning:|error:' "$log" || cat "$log"
    echo "clang-tidy: findings above" >&2
    return 1
  fi
  echo "clang-tidy: clean"
}
timed clang-tidy tidy
