#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (server, simulator
# and tests all instrumented), then the end-to-end tests once more with the server of a normal
# build under valgrind's memcheck. Exits non-zero on any test failure or any report.
#
# Build folders: the "sanitize" preset's build-asan/, and for valgrind the "release" preset's
# build/, which ./test.sh has built already.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh
root=$(pwd)

need_build_packages valgrind clang libclang-rt-14-dev

asan_build=build-asan
valgrind_build=build

# clang: its UndefinedBehaviorSanitizer also checks that each call through a function pointer
# matches the function's type, which catches a library binding that drifts from the library.
sanitize_build() {
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize
}
timed "sanitizers: configure and build in $asan_build" sanitize_build

# Servers started by the end-to-end tests inherit these: a report stops the process with a non-zero
# status, which the tests see. LeakSanitizer runs when a server exits normally (after Ctrl-C).
sanitize_tests() {
  ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" ctest --preset sanitize
}
timed "sanitizers: the whole suite" sanitize_tests

valgrind_build_tests() {
  cmake --preset release >/dev/null
  cmake --build --preset release --target vyk-server tolvane_sim e2e_tests
}
timed "valgrind: build in $valgrind_build" valgrind_build_tests

server="$root/$valgrind_build/vyk-server"
case "$valgrind_build" in /*) server="$valgrind_build/vyk-server" ;; esac
logs=$(mktemp -d)
ci_at_exit rm -rf "$logs"
case "$server$logs" in
  *" "*) echo "valgrind run: the server command line is split at blanks; paths must have none" >&2
         exit 1 ;;
esac

# Most tests end their server with SIGKILL, which leaves no leak report but still every error
# found until then; servers stopped by Ctrl-C get the full leak check. Any line in a log is an
# error: -q keeps everything else out. The tests left out: e2e_filter in scripts/lib/ci.sh.
valgrind_tests() {
  VYK_E2E_SERVER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible --log-file=$logs/vg-%p.log $server" \
    "$valgrind_build/tests/e2e_tests" --gtest_filter="${e2e_filter[valgrind]}"
}
timed "valgrind: the end-to-end tests with the server under memcheck" valgrind_tests

reported=0
for log in "$logs"/vg-*.log; do
  [ -s "$log" ] || continue
  reported=1
  echo "---- $(basename "$log")"
  cat "$log"
done
if [ "$reported" -ne 0 ]; then
  echo "valgrind reported errors in the server (above)" >&2
  exit 1
fi
echo "valgrind: $(ls "$logs" | wc -l) server runs, no errors"
