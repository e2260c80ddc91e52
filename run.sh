#!/usr/bin/env bash
# Builds vyk-server and starts it in run/ in the foreground (Ctrl-C stops it).
# run/constants.xml is made on the first start and then left as you edit it. The reader library
# is the maker's when you have put it under lib/ (same path as below) or under run/lib/;
# otherwise the reader simulator stands in for it, or with --pcsc our PC/SC reader library (any
# PC/SC contactless reader, with pcscd running; VYK_PCSC_READER picks one by a part of its name).
# --port N writes SERVER_PORT N into run/constants.xml, new or kept (0: any free port).
# Usage: ./run.sh [--pcsc] [--port N]
set -euo pipefail
cd "$(dirname "$0")"

usage() { echo "usage: ./run.sh [--pcsc] [--port N]   (N: 0 to 65535)" >&2; exit 2; }
pcsc=0
new_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pcsc) pcsc=1 ;;
    --port) [ $# -ge 2 ] || usage; new_port=$2; shift ;;
    --port=*) new_port=${1#--port=} ;;
    *) usage ;;
  esac
  shift
done
if [ -n "$new_port" ] && { [[ ! "$new_port" =~ ^[0-9]{1,5}$ ]] || [ "$new_port" -gt 65535 ]; }; then
  usage
fi

scripts/install-deps.sh
. scripts/lib/ci.sh  # the machine's cores for the build
if [ "$pcsc" = 1 ]; then
  scripts/configure.sh -DVYK_BUILD_PCSC=ON
  cmake --build --preset release --target vyk-server tolvane_sim tolvane_pcsc vyk-pcsc-readers
else
  scripts/configure.sh
  cmake --build --preset release --target vyk-server tolvane_sim
fi

# Where the service looks for the reader library on this platform, as the service itself says.
lib=$(build/vyk-server --library-path)
sim="build/sim/$(basename "$lib")"
pcsc_lib="build/pcsc/$(basename "$lib")"

mkdir -p run "run/$(dirname "$lib")"
cp build/vyk-server build/vyk-reader-host run/
if [ ! -f run/constants.xml ]; then
  cp scripts/constants.default.xml run/constants.xml
  echo "Wrote run/constants.xml (edit it to change the port or the reply format)."
fi
if [ -n "$new_port" ]; then
  # The entry the service reads (the last one outside comments) gets the port, every other byte
  # kept; without one, an entry is added before the root's end tag.
  VYK_PORT=$((10#$new_port)) perl -0777 -i -pe '
    my ($last_start, $last_length) = (-1, 0);
    while (/(<!--.*?-->)|(<[^>!?]*\bkey\s*=\s*["\x27]SERVER_PORT["\x27][^>]*>)([^<]*)/gs) {
      next if defined $1;
      ($last_start, $last_length) = ($-[3], length $3);
    }
    if ($last_start >= 0) {
      substr($_, $last_start, $last_length) = $ENV{VYK_PORT};
    } else {
      s{(</[^>]+>\s*)\z}{  <entry key="SERVER_PORT">$ENV{VYK_PORT}</entry>\n$1}
        or die "run/constants.xml has no end tag to add SERVER_PORT before\n";
    }' run/constants.xml
  echo "run/constants.xml: SERVER_PORT $((10#$new_port))"
fi

if [ -f "$lib" ]; then
  cp "$lib" "run/$lib"
  echo "Reader library: the maker's, from $lib"
elif [ -f "run/$lib" ] && ! cmp -s "run/$lib" "run/$lib.simulator" 2>/dev/null &&
    ! cmp -s "run/$lib" "run/$lib.pcsc" 2>/dev/null; then
  echo "Reader library: the maker's, at run/$lib"
elif [ "$pcsc" = 1 ]; then
  cp "$pcsc_lib" "run/$lib"
  cp "$pcsc_lib" "run/$lib.pcsc"
  echo "Reader library: no maker's library at $lib, so our PC/SC reader library stands in."
  if ! build/pcsc/vyk-pcsc-readers; then
    echo "  Start pcscd and plug the reader in; until then OPEN_PORT answers CAN_NOT_OPEN_READER."
  fi
else
  cp "$sim" "run/$lib"
  cp "$sim" "run/$lib.simulator"
  [ -f run/sim-scenario.txt ] || cp sim/default-scenario.txt run/sim-scenario.txt
  export VYK_SIM_SCENARIO="$PWD/run/sim-scenario.txt"
  export VYK_SIM_FIELD="$PWD/run/sim-field"
  export VYK_SIM_STATE="$PWD/run/sim-state"
  echo "Reader library: no maker's library at $lib, so the reader SIMULATOR stands in."
  echo "  Cards: run/sim-scenario.txt; swap them with: scripts/sim-card.sh put card|tag|none;"
  echo "  add one of any kind with: scripts/sim-card.sh add KIND (scripts/sim-card.sh list)"
fi

# SERVER_PORT as the service reads it: the last entry of that key outside comments.
port=$(perl -0777 -ne 's/<!--.*?-->//gs;
  my @ports = /<[^>]*\bkey\s*=\s*["\x27]SERVER_PORT["\x27][^>]*>\s*([^<]*?)\s*</g;
  print $ports[-1] if @ports' run/constants.xml)
if [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -gt 0 ]; then
  echo "Reader console page: http://127.0.0.1:$port/console (open it in a browser)"
else
  echo "Reader console page: /console at the address the service prints below (SERVER_PORT \"$port\")"
fi
echo "  Web sites that ask to use the reader wait there until you allow them (ASK_NEW_ORIGINS)."
cd run
exec ./vyk-server
