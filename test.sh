#!/usr/bin/env bash
# Builds vyk-server, the reader simulator and the tests in build/, and runs the C++ suites
# (unit, simulator, end-to-end on the real binary, hostile clients) with ctest. The browser,
# JavaScript, PC/SC, other platforms', package, style and hardening checks run from .ci/run.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/configure.sh
cmake --build --preset release
ctest --preset release
