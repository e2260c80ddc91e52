#!/usr/bin/env bash
# Hardening checks for CI: the test suite under the sanitizers and valgrind, then the fuzzers.
# Each script installs what it needs. Exits non-zero when either fails.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
scripts/ci-sanitize.sh
echo "ci-sanitize.sh: $((SECONDS - start)) s"

start=$SECONDS
scripts/ci-fuzz.sh
echo "ci-fuzz.sh: $((SECONDS - start)) s"
