#!/usr/bin/env bash
# Changes the cards of the simulated reader while vyk-server runs on the simulator:
#   scripts/sim-card.sh put NAME                  puts the scenario's card NAME in the field
#   scripts/sim-card.sh remove                    takes the card away (so does "put none")
#   scripts/sim-card.sh add KIND [NAME] [uid=HEX] adds a card of KIND to the scenario and puts it
#                                                 in the field (NAME: the kind, numbered if taken)
#   scripts/sim-card.sh list                      the scenario's cards, and the kinds add takes
#   scripts/sim-card.sh pull N                    the card in the field leaves it in the middle of
#                                                 a write: at the N-th block write from now (1:
#                                                 the next), which answers NO_CARD
#   scripts/sim-card.sh back                      puts the pulled card back (and pulls no more)
# put and remove write the field file named by $VYK_SIM_FIELD (default: run/sim-field in this
# repository); add also appends a card line to the scenario, $VYK_SIM_SCENARIO (default:
# run/sim-scenario.txt); pull and back set and drop its "pull" line, which reloads the scenario
# (the cards keep what was written to them only with $VYK_SIM_STATE set, as ./run.sh sets it).
# The simulator notices at its next call, and the reader stays open.
set -euo pipefail

# The kinds the simulator knows (tolvane/card_models.h; tests/sim holds the two lists equal).
kinds=(classic1k classic4k ntag213 ntag215 ntag216 ul11 ul21)

usage() {
  echo "usage: $0 put NAME | remove | add KIND [NAME] [uid=HEX] | list | pull N | back" >&2
  echo "  KIND: ${kinds[*]}" >&2
  exit 2
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
field="${VYK_SIM_FIELD:-$root/run/sim-field}"
scenario="${VYK_SIM_SCENARIO:-$root/run/sim-scenario.txt}"

check_name() {
  if [[ ! "$1" =~ ^[A-Za-z0-9_.-]+$ ]] || [ "$1" = none ]; then
    echo "$0: a card name is letters, digits, '_', '-' and '.', and not \"none\"" >&2
    exit 2
  fi
}

# The names of the scenario's cards, one a line.
card_names() {
  [ -f "$scenario" ] || return 0
  sed -n 's/^[[:space:]]*card[[:space:]]\{1,\}\([^[:space:]#]\{1,\}\).*/\1/p' "$scenario"
}

has_card() {
  card_names | grep -qxF -- "$1"
}

# A new file renamed into place: the simulator never reads half a file, and sees every change
# even when two versions have the same length.
replace() {
  local target="$1" text="$2"
  mkdir -p "$(dirname "$target")"
  local temporary="$target.$$.tmp"
  printf '%s' "$text" >"$temporary"
  mv -f "$temporary" "$target"
}

# The scenario without its "pull" lines, then LINE (when given) at the end.
set_pull() {
  if [ ! -f "$scenario" ]; then
    echo "$0: no scenario at $scenario (./run.sh makes it; VYK_SIM_SCENARIO names another)" >&2
    exit 1
  fi
  local text
  text="$(grep -v '^[[:space:]]*pull\([[:space:]]\|$\)' "$scenario" || true)"
  replace "$scenario" "$text
${1:+$1
}"
}

add_card() {
  local kind="" name="" uid=""
  if [ $# -lt 1 ] || [ $# -gt 3 ]; then usage; fi
  kind="$1"
  shift
  local known=0
  for k in "${kinds[@]}"; do [ "$k" = "$kind" ] && known=1; done
  if [ "$known" = 0 ]; then
    echo "$0: no card kind \"$kind\"; the simulator knows: ${kinds[*]}" >&2
    exit 2
  fi
  for word in "$@"; do
    case "$word" in
      uid=*) uid="${word#uid=}" ;;
      *) [ -z "$name" ] || usage; name="$word" ;;
    esac
  done
  if [ -n "$uid" ]; then
    local bytes=$((${#uid} / 2))
    if [[ ! "$uid" =~ ^([0-9A-Fa-f]{2})+$ ]] || { [ "$bytes" != 7 ] &&
        { [ "$bytes" != 4 ] || [[ "$kind" != classic* ]]; }; }; then
      echo "$0: uid= is 7 bytes (14 hex digits), or 4 for a Classic card" >&2
      exit 2
    fi
  fi
  if [ ! -f "$scenario" ]; then
    echo "$0: no scenario at $scenario (./run.sh makes it; VYK_SIM_SCENARIO names another)" >&2
    exit 1
  fi
  if [ -z "$name" ]; then
    name="$kind"
    local n=2
    while has_card "$name"; do name="$kind-$n"; n=$((n + 1)); done
  else
    check_name "$name"
    if has_card "$name"; then
      echo "$0: the scenario has a card \"$name\" already: $0 put $name" >&2
      exit 2
    fi
  fi
  local text
  text="$(cat "$scenario")"
  replace "$scenario" "$text
card $name $kind${uid:+ uid=$uid}
"
  echo "added: $name ($kind)"
  added="$name"
}

case "${1:-}" in
  put)
    [ $# -eq 2 ] || usage
    name="$2"
    if [ "$name" != none ]; then
      check_name "$name"
      if [ -f "$scenario" ] && ! has_card "$name"; then
        echo "$0: the scenario has no card \"$name\"; it has: $(card_names | tr '\n' ' ')" >&2
        echo "  (add one with: $0 add KIND [NAME])" >&2
        exit 2
      fi
    fi
    ;;
  remove)
    [ $# -eq 1 ] || usage
    name=none
    ;;
  add)
    shift
    add_card "$@"
    name="$added"
    ;;
  pull)
    if [ $# -ne 2 ] || [[ ! "$2" =~ ^[1-9][0-9]{0,5}$ ]]; then usage; fi
    set_pull "pull $2"
    echo "pull: the card in the field leaves at block write $2 from now ($0 back puts it back)"
    exit 0
    ;;
  back)
    [ $# -eq 1 ] || usage
    set_pull ""
    echo "back: the card is in the field again"
    exit 0
    ;;
  list)
    [ $# -eq 1 ] || usage
    echo "cards: $(card_names | tr '\n' ' ')"
    echo "kinds: ${kinds[*]}"
    exit 0
    ;;
  *)
    usage
    ;;
esac

replace "$field" "$name
"
echo "field: $name"
