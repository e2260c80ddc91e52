#!/usr/bin/env bash
# Card events against polling on the reader simulator: detection latency of GET /events at the
# default CARD_POLL_MS, as server-sent events and as a WebSocket, and the service CPU and library
# calls per second of watching (1 and 16 idle streams of either kind) beside pages polling
# GET_CARD_ID_EX every 250 ms (bench/events.py does the work; bench/ws_events.mjs, on Node.js,
# holds the WebSockets).
#
# Usage: bench/events.sh [--smoke] [--only latency|cost]
#   --smoke  a few swaps and two-second windows: checks that the bench works, not the numbers.
#   --only   one half of the bench.
# Environment: BENCH_BUILD_DIR (default build-bench). Linux only. Needs a quiet machine.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

case "${1:-}" in
  --smoke | --only | "") ;;
  *) echo "usage: $0 [--smoke] [--only latency|cost]" >&2; exit 2 ;;
esac
step() { echo "[$(date +%H:%M:%S)] $*" >&2; }

build=${BENCH_BUILD_DIR:-build-bench}
step "tools"
tools=(python3)
command -v node >/dev/null || tools+=(nodejs)
scripts/install-deps.sh "${tools[@]}"
step "build ($build)"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target vyk-server tolvane_sim >/dev/null
echo "Load before the run: $(uptime | sed 's/.*load average: //')" >&2
step "measuring"
python3 bench/events.py "$(cd "$build" && pwd)" "$@"
echo "Load after the run: $(uptime | sed 's/.*load average: //')"
step "done"
