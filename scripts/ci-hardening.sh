#!/usr/bin/env bash
# Hardening checks for CI: the test suite under the sanitizers and valgrind, then the fuzzers.
# Each script installs what it needs. Exits non-zero when either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh

timed ci-sanitize.sh scripts/ci-sanitize.sh
timed ci-fuzz.sh scripts/ci-fuzz.sh
