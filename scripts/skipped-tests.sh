#!/usr/bin/env bash
# The tests that ctest's last run in a build folder skipped, each with the reason it gave
# (GTEST_SKIP() << reason), which ctest's own summary leaves out. Prints nothing when none was.
# Usage: scripts/skipped-tests.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
log="${1:-$(dirname "$0")/../build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3 }
  / Skipped$/ && name != "" { grab = 1; reason = ""; next }
  grab && /^\[  SKIPPED \]/ {
    if (!shown++) print "Skipped, and why:"
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
    grab = 0
    next
  }
  grab && NF { reason = reason (reason == "" ? "" : " ") $0 }' "$log"
