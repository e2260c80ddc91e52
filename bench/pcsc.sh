#!/usr/bin/env bash
# The PC/SC reader library before and after, in one run: the library of commit 3039a7a (built
# from a git worktree of it) and this tree's, each through bench/pcsc_bench.cpp against pcscd with
# vpcd's virtual reader and our virtual card at 10 ms an exchange: a full NTAG216 NDEF read, an
# NTAG213 NDEF write, a MIFARE Classic 1K NDEF read and card detection (GetCardIdEx every 50 ms).
#
# Usage: bench/pcsc.sh [--smoke]    (--smoke: one repetition instead of five)
# Installs pcscd and vsmartcard-vpcd; starts `pcscd --foreground` when none runs and stops it at
# the end; a pcscd running without the virtual reader is left alone and the run skipped.
# Builds in build/ with the release preset (the library as it ships, as scripts/ci-pcsc.sh does).
# Linux only.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh

reps=5
case "${1:-}" in
  --smoke) reps=1 ;;
  "") ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac
before=3039a7a
build=build
step() { echo "[$(date +%H:%M:%S)] $*" >&2; }

step "tools"
need_build_packages pcscd vsmartcard-vpcd
step "build ($build, and $before in a worktree)"
cmake --preset release -DVYK_BUILD_PCSC=ON >/dev/null
cmake --build "$build" -j8 --target tolvane_pcsc vyk-pcsc-bench vyk-pcsc-readers >/dev/null
work=$(mktemp -d /tmp/vyk-pcsc-bench-XXXXXX)
ci_at_exit rm -rf "$work"
if ! git cat-file -e "$before^{commit}" 2>/dev/null; then
  echo "PC/SC run skipped: commit $before is not in this clone (a shallow one?)."
  exit 0
fi
git worktree add --detach -q "$work/before" "$before"
ci_at_exit git worktree remove --force "$work/before"
(cd "$work/before" && cmake --preset release -DVYK_BUILD_PCSC=ON -DVYK_BUILD_TESTS=OFF \
  -DBUILD_TESTING=OFF >/dev/null && cmake --build build -j8 --target tolvane_pcsc >/dev/null)
library=$(basename "$(ls "$build"/pcsc/*Tolvane*)")

has_virtual_reader() { VYK_PCSC_READER="Virtual PCD" "$build/pcsc/vyk-pcsc-readers" >/dev/null 2>&1; }
if ! has_virtual_reader; then
  if pgrep -x pcscd >/dev/null; then
    echo "PC/SC run skipped: a pcscd without vpcd's virtual reader runs (scripts/ci-pcsc.sh restarts it)."
    exit 0
  fi
  pcscd --foreground >"$work/pcscd.log" 2>&1 &
  ours=$!
  ci_at_exit kill "$ours"
  for _ in $(seq 600); do has_virtual_reader && break; sleep 0.05; done
  has_virtual_reader || { cat "$work/pcscd.log"; exit 1; }
fi

step "measuring"
"$build/tests/pcsc/vyk-pcsc-bench" "$work/before/build/pcsc/$library" "$reps" >"$work/before.txt"
"$build/tests/pcsc/vyk-pcsc-bench" "$build/pcsc/$library" "$reps" >"$work/after.txt"

echo
[ "$reps" -gt 1 ] || echo "SMOKE RUN: one repetition."
echo "PC/SC library, $before (before) and this tree (after); the virtual card answers each"
echo "exchange after 10 ms. Figures: card exchanges, SCardConnect calls, median ms of $reps."
printf '%-30s %-26s %-26s %s\n' what before after goal
row() {  # name label goal
  local b a
  b=$(awk -v n="$1" '$1 == n { printf "%s ex, %s conn, %s ms", $2, $3, $4 }' "$work/before.txt")
  a=$(awk -v n="$1" '$1 == n { printf "%s ex, %s conn, %s ms", $2, $3, $4 }' "$work/after.txt")
  printf '%-30s %-26s %-26s %s\n' "$2" "$b" "$a" "$3"
}
row ntag216-read "NTAG216 NDEF read (868 B)" "<= 6 ex, 1 conn, <= 100 ms"
row ntag213-write "NTAG213 NDEF write (137 B)" ""
row classic1k-read "Classic 1K NDEF read (716 B)" "one auth per sector"
printf '%-30s %-26s %-26s\n' "  authentications" \
  "$(awk '$1 == "classic1k-read" { print $5 }' "$work/before.txt")" \
  "$(awk '$1 == "classic1k-read" { print $5 }' "$work/after.txt")"
detection() {  # file
  awk '$1 == "detection" { printf "%s ms, %s ex/poll", $2, $3 }' "$1"
}
noticed=$(awk '$1 == "detection" { print $5 }' "$work/after.txt")
printf '%-30s %-26s %-26s %s\n' "detection (polls at 50 ms)" "$(detection "$work/before.txt")" \
  "$(detection "$work/after.txt")" "<= $noticed + 50 ms (pcscd's notice), 0 ex/poll"
echo "Connects during detection (empty-field polls included; they reach no card): before" \
  "$(awk '$1 == "detection" { print $4 }' "$work/before.txt"), after" \
  "$(awk '$1 == "detection" { print $4 }' "$work/after.txt") a trial."
step "done"
