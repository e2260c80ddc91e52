#!/usr/bin/env bash
# Builds vyk-server and starts it in run/ in the foreground (Ctrl-C stops it).
# run/constants.xml is made on the first start and then left as you edit it. The reader library
# is the maker's when you have put it under lib/ (same path as below) or under run/lib/;
# otherwise the reader simulator stands in for it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vyk-server tolvane_sim

# Where the service looks for the reader library on this platform, as the service itself says.
lib=$(build/vyk-server --library-path)
sim="build/sim/$(basename "$lib")"

mkdir -p run "run/$(dirname "$lib")"
cp build/vyk-server run/vyk-server
if [ ! -f run/constants.xml ]; then
  cp scripts/constants.default.xml run/constants.xml
  echo "Wrote run/constants.xml (edit it to change the port or the reply format)."
fi

if [ -f "$lib" ]; then
  cp "$lib" "run/$lib"
  echo "Reader library: the maker's, from $lib"
elif [ -f "run/$lib" ] && ! cmp -s "run/$lib" "run/$lib.simulator" 2>/dev/null; then
  echo "Reader library: the maker's, at run/$lib"
else
  cp "$sim" "run/$lib"
  cp "$sim" "run/$lib.simulator"
  [ -f run/sim-scenario.txt ] || cp sim/default-scenario.txt run/sim-scenario.txt
  export VYK_SIM_SCENARIO="$PWD/run/sim-scenario.txt"
  export VYK_SIM_FIELD="$PWD/run/sim-field"
  export VYK_SIM_STATE="$PWD/run/sim-state"
  echo "Reader library: no maker's library at $lib, so the reader SIMULATOR stands in."
  echo "  Cards: run/sim-scenario.txt; swap them with: scripts/sim-card.sh put card|tag|none"
fi

echo "Reader console page: file://$PWD/examples/web/index.html (open it in a browser)"
cd run
exec ./vyk-server
