# shellcheck shell=bash
# The runner library of the CI scripts, sourced by .ci/run and by every script under scripts/
# that builds, installs or tests (a new CI script sources it the same way):
#   . "$(dirname "${BASH_SOURCE[0]}")/lib/ci.sh"
# It holds what they share: the repository root, installing Debian packages, undoing what a
# script changed on the machine, timed steps, logged steps with a summary table, the wine
# environment, talking to a started service and the end-to-end test filters of each emulator.
# Facts of the cross builds are in scripts/cross-common.sh.
# shellcheck disable=SC2034  # ci_root, ci_script and e2e_filter are for the sourcing scripts
ci_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# The sourcing script, run again for each logged step (ci_step).
ci_script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
ci_started=$SECONDS

# Builds and test runs use the machine's cores: cmake --build and ctest read these (the presets
# name no number of jobs). Set either beforehand to use fewer.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

apt_get() {
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "Installing packages needs root, and sudo is not installed: run" \
      "'su -c scripts/install-deps.sh' once (or install sudo), then try again." >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# apt_install [--recommends] PACKAGE...: apt-get update, then the packages installed (without
# their recommended packages unless asked).
apt_install() {
  local -a options=(--no-install-recommends)
  if [ "${1:-}" = --recommends ]; then
    options=()
    shift
  fi
  [ $# -gt 0 ] || return 0
  echo "Installing: $*"
  apt_get update -qq
  apt_get install -y -qq "${options[@]}" "$@" >/dev/null
}

# need_packages [--recommends] PACKAGE...: installs the packages that are missing; idempotent,
# and no apt-get update when nothing is.
need_packages() {
  local -a options=() missing=()
  if [ "${1:-}" = --recommends ]; then
    options=(--recommends)
    shift
  fi
  local package
  for package in "$@"; do installed "$package" || missing+=("$package"); done
  [ ${#missing[@]} -eq 0 ] || apt_install "${options[@]}" "${missing[@]}"
}

# need_build_packages [PACKAGE...]: what the native build and its tests need (and curl, which the
# README's examples use), then the packages named; with their recommended packages.
need_build_packages() {
  need_packages --recommends cmake make g++ libboost-dev libpugixml-dev libgtest-dev libgmock-dev \
    pkg-config libpcsclite-dev libsystemd-dev libpsl-dev publicsuffix curl "$@"
}

# ci_at_exit COMMAND...: undone when the script ends, however it ends (newest first), keeping
# its exit status: a mount, a binfmt_misc entry, a daemon started or stopped, a temporary folder.
ci_undo=()
ci_at_exit() {
  ci_undo+=("$(printf '%q ' "$@")")
  trap ci_undo_all EXIT
}
ci_undo_all() {
  local status=$? i
  for ((i = ${#ci_undo[@]} - 1; i >= 0; i--)); do eval "${ci_undo[i]}" || true; done
  ci_undo=()
  exit $status
}

# timed NAME COMMAND...: runs the command with its output shown, then how long it took.
timed() {
  local name=$1 begin=$SECONDS
  shift
  echo "=== $name ($(date -u +%H:%M:%S))"
  "$@"
  echo "=== $name: $((SECONDS - begin)) s (total $((SECONDS - ci_started)) s)"
}

# logged LOG COMMAND...: the command's output in LOG, its last lines shown when it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log"; return 1; }
}

# Logged steps with a summary. A script that runs them calls ci_dispatch "$@" once its functions
# are defined: each step runs as `SCRIPT --step FUNCTION ARGS...`, a process of its own, so that
# set -e holds inside it (a function called under `if` or `||` would run with set -e off).
ci_dispatch() {
  if [ "${1:-}" = --step ]; then
    shift
    "$@"
    exit 0
  fi
}

# The steps to run: those named in the arguments after the first, or all those the first names
# (a space-separated list) when none is; an unknown name ends the script. Sets `steps`.
#   ci_select_steps "unit e2e" "$@"
ci_select_steps() {
  local -a all
  read -r -a all <<<"$1"
  shift
  steps=("$@")
  [ $# -gt 0 ] || steps=("${all[@]}")
  local name
  for name in "${steps[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] ||
      { echo "unknown step: $name (one of: ${all[*]})" >&2; exit 2; }
  done
}

# Results, in order, for ci_summary.
ci_rows=()
ci_passes=0
ci_failures=0

# ci_step LOG ROW FUNCTION ARGS...: runs the step with its output in LOG, prints PASS or FAIL
# with its time (and the log's last lines on failure), and records a summary row: ROW (the
# script's own columns), then result, time and the log's test counts. Fails when the step does.
ci_step() {
  local log=$1 row=$2
  shift 2
  local begin=$SECONDS result
  printf '%s ... ' "$row"
  if bash "$ci_script" --step "$@" >"$log" 2>&1; then
    result=PASS
    ci_passes=$((ci_passes + 1))
  else
    result=FAIL
    ci_failures=$((ci_failures + 1))
  fi
  local took=$((SECONDS - begin))
  echo "$result (${took}s)"
  if [ "$result" = FAIL ]; then
    echo "---- last lines of $log"
    tail -n 40 "$log"
    echo "----"
  fi
  ci_rows+=("$(printf '%s %-6s %6s  %s' "$row" "$result" "${took}s" "$(ci_test_counts "$log")")")
  [ "$result" = PASS ]
}

# ci_skip ROW NOTE: a step left out, in the summary.
ci_skip() {
  ci_rows+=("$(printf '%s %-6s %6s  %s' "$1" SKIP - "$2")")
  echo "$1 ... skipped ($2)"
}

# What a log says in one line: the test counts of its last GoogleTest run.
ci_test_counts() {
  local passed failed
  passed="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -n 1)"
  failed="$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p' "$1" | tail -n 1)"
  [ -n "$passed" ] || [ -n "$failed" ] || return 0
  echo "tests: ${passed:-0} passed, ${failed:-0} failed"
}

# ci_summary TITLE HEADER NAME LOGS: the table of the steps run; fails when any step failed.
# HEADER names the script's own columns, formatted as its rows are.
ci_summary() {
  local title=$1 header=$2 name=$3 logs=$4
  echo
  echo "$title ($((SECONDS - ci_started))s, logs in $logs):"
  printf '%s %-6s %6s  %s\n' "$header" result time note
  printf '%s\n' "${ci_rows[@]}"
  echo
  echo "$name: $ci_passes passed, $ci_failures failed"
  [ "$ci_failures" -eq 0 ]
}

# wine_env PREFIX: the environment of wine runs with the prefix PREFIX, quiet, without the
# .NET and HTML engines (which a new prefix would offer to download).
wine_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# wine_prefix WINE SECONDS: makes the prefix with WINE (wine or wine64) if it is not there yet;
# that takes a while, so it is kept for the next run. The wineserver it starts is stopped when
# the script ends.
wine_prefix() {
  ci_at_exit wine_stop
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  local begin=$SECONDS
  timeout "$2" "/usr/lib/wine/$1" wineboot --init
  echo "wine prefix made: $((SECONDS - begin))s"
}

# Ends the wineserver (and so every wine process) of $WINEPREFIX.
wine_stop() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }

# A service started by a test, over loopback.

# free_port: a port nobody listens on, for a service started by hand.
free_port() {
  local port
  for port in $(shuf -i 20000-45000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# wait_for_text FILE TEXT SECONDS [PID]: until TEXT is in FILE (and the process PID still runs).
wait_for_text() {
  local file=$1 text=$2 seconds=$3 pid=${4:-}
  local deadline=$((SECONDS + seconds))
  until grep -q "$text" "$file" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "no \"$text\" in $file after ${seconds}s"; return 1; }
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || { echo "exited before \"$text\""; return 1; }
    sleep 0.2
  done
}

# ask PORT COMMAND...: each command answered with status 0 over loopback.
ask() {
  local port=$1 command reply
  shift
  for command in "$@"; do
    reply="$(curl -sS --max-time 20 -d "vYkFunct=$command" "http://127.0.0.1:$port/")"
    # The command's name only: its parameters may hold key bytes.
    echo "${command%%&*}: $reply"
    grep -q '"zqStatus":"0"' <<<"$reply" ||
      { echo "${command%%&*} was not answered with status 0"; return 1; }
  done
}

# The end-to-end tests (tests/e2e_tests) that each way of running a foreign build can run, as
# --gtest_filter values:
#   wine       all but finding the listening socket through /proc (wineserver holds it, not the
#              program), an origins file that is a symbolic link (wine shows a Windows program
#              the link's target), and one that is a FIFO or /dev/zero (Windows has neither in
#              its file system; wine shows them as plain files)
#   qemu-i386  all but Ctrl-C: qemu-i386 user mode gives a signal handler's thread the TLS of the
#              newest thread, after which the service's join fails with EDEADLK (an emulator
#              fault; qemu-arm and wine run these tests)
#   qemu-arm   all
#   valgrind   all but the start time of a long origins file (memcheck runs the service tens of
#              times slower than it is)
# shellcheck disable=SC2034
declare -A e2e_filter=(
  [wine]="*-SpineTest.PortZeroListensOnAFreePort:OriginsFileStartTest.AFileThatIsALinkStopsTheStart:OriginsFileStartTest.AFileThatIsNoRegularFileStopsTheStart"
  [qemu-i386]="*-SpineTest.Interrupt*:EventsTest.CtrlC*:WebSocketTest.CloseFromEitherSide:ReaderHostTest.CtrlC*"
  [qemu-arm]="*"
  [valgrind]="-OriginsFileStartTest.ALongFileStartsQuickly"
)
