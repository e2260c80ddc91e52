#!/usr/bin/env bash
# Swaps the card in the simulated reader's field while vyk-server runs on the simulator:
#   scripts/sim-card.sh put NAME   puts the scenario's card NAME in the field
#   scripts/sim-card.sh remove     takes the card away (so does "put none")
# Writes the field file named by $VYK_SIM_FIELD (default: run/sim-field in this repository);
# the simulator notices the change at its next call.
set -euo pipefail

usage() {
  echo "usage: $0 put NAME | remove" >&2
  exit 2
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
field="${VYK_SIM_FIELD:-$root/run/sim-field}"

case "${1:-}" in
  put)
    [ $# -eq 2 ] || usage
    name="$2"
    if [[ ! "$name" =~ ^[A-Za-z0-9_.-]+$ ]]; then
      echo "$0: a card name is letters, digits, '_', '-' and '.'" >&2
      exit 2
    fi
    ;;
  remove)
    [ $# -eq 1 ] || usage
    name=none
    ;;
  *)
    usage
    ;;
esac

mkdir -p "$(dirname "$field")"
# A new file renamed into place: the simulator never reads half a name, and sees every change
# even when two names have the same length.
temporary="$field.$$.tmp"
printf '%s\n' "$name" >"$temporary"
mv -f "$temporary" "$field"
echo "field: $name"
