#!/usr/bin/env bash
# Builds vyk-server, the reader simulator and the tests, and runs the whole test suite.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release
