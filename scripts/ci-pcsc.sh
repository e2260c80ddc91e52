#!/usr/bin/env bash
# The PC/SC reader library against a real pcscd: installs pcscd, vsmartcard-vpcd (a virtual
# reader driver that takes a virtual card over TCP on 127.0.0.1:35963) and libpcsclite-dev,
# builds the library and its tests, starts `pcscd --foreground` with the virtual reader, and runs
# the unit tests and the pcscd-labelled tests (the library alone, and inside vyk-server) with
# VYK_PCSC_REQUIRED=1, so that a missing rig fails instead of skipping. Prints each step's time.
#
# Only one pcscd can run on a machine. One already running with the virtual reader is used as it
# is; one running without it (started before vpcd was installed) is stopped, and started again
# when this script ends. The pcscd this script started is stopped when it ends.
# Builds in build/ (the release preset, as ./test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh

need_build_packages pcscd vsmartcard-vpcd

build_all() {
  # On explicitly: a build folder configured before pcsc-lite was installed has it off.
  cmake --preset release -DVYK_BUILD_PCSC=ON >/dev/null
  cmake --build --preset release --target vyk-server tolvane_pcsc vyk-pcsc-readers vyk-vcard \
    pcsc_tests pcscd_tests
}
timed build build_all

readers=build/pcsc/vyk-pcsc-readers
has_virtual_reader() { VYK_PCSC_READER="Virtual PCD" "$readers" >/dev/null 2>&1; }

log=$(mktemp)
ci_at_exit rm -f "$log"

stop_our_pcscd() {
  if kill -0 "$1" 2>/dev/null; then
    kill "$1"
    wait "$1" 2>/dev/null || true
    echo "Stopped the pcscd this script started (pid $1)."
  fi
}
start_pcscd_again() { pcscd && echo "Started pcscd again, as it ran before this script."; }

# Polls for a condition: pcscd's readers appear a moment after it starts.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "gave up waiting for $what after ${limit}s" >&2
      return 1
    fi
    sleep 0.05
  done
}

start_pcscd() {
  local running
  running=$(pgrep -x pcscd || true)
  if [ -n "$running" ] && has_virtual_reader; then
    echo "pcscd runs already (pid $running) with the virtual reader: using it."
    return 0
  fi
  if [ -n "$running" ]; then
    echo "pcscd runs (pid $running) without the virtual reader: stopping it for this run."
    kill $running
    wait_for "the old pcscd to stop" 20 bash -c "! kill -0 $running 2>/dev/null"
    ci_at_exit start_pcscd_again
  fi
  pcscd --foreground >"$log" 2>&1 &
  local ours=$!
  ci_at_exit stop_our_pcscd "$ours"
  echo "Started pcscd --foreground (pid $ours)."
  if ! wait_for "pcscd's virtual reader" 30 has_virtual_reader; then
    cat "$log"
    return 1
  fi
  "$readers"
}
timed "start pcscd" start_pcscd

run_tests() {
  VYK_PCSC_REQUIRED=1 ctest --preset release -R '^pcscd?\.'
}
timed "PC/SC tests" run_tests

echo "ci-pcsc: done in $((SECONDS - ci_started))s"
