#!/usr/bin/env bash
# Builds vyk-server, the reader simulator and the tests in build/, and runs the C++ suites
# (unit, simulator, end-to-end on the real binary, hostile clients) with ctest. The browser,
# JavaScript, PC/SC, other platforms', package, style and hardening checks run from .ci/run.
# Skipped tests are listed with their reasons. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
. scripts/lib/ci.sh  # the machine's cores for the build and ctest
scripts/configure.sh
cmake --build --preset release
status=0
ctest --preset release || status=$?
scripts/skipped-tests.sh build
exit $status
