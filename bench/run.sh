#!/usr/bin/env bash
# vyk-server against two other servers of the same replies, in one run, interleaved, with ab
# (HTTP/1.0, a new connection per request) on the reader simulator:
#   - bench/baseline.c, a blocking one-thread C accept loop that reads each request and writes the
#     same reply bytes: what is left is what the kernel spends on a loopback connection;
#   - bench/node_baseline.mjs, Node.js's own http server answering the same bytes: the stack a
#     Node-based bridge to a reader would serve pages with.
# Then vyk-server alone: instructions per request (callgrind), start-up, resident memory, the
# access log's cost, the card events (bench/events.sh), and the PC/SC reader library before and
# after (bench/pcsc.sh).
#
# Usage: bench/run.sh [--smoke]
#   --smoke  a few hundred requests, one repetition: checks that the bench works, not the numbers.
# Environment: BENCH_REQUESTS, BENCH_REPS. Builds with the "bench" preset, in build-bench/.
# Linux only (reads /proc). Timings need a quiet machine: look at `uptime` first.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

smoke=false
case "${1:-}" in
  --smoke) smoke=true ;;
  "") ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac

if $smoke; then
  requests=${BENCH_REQUESTS:-300}; reps=${BENCH_REPS:-1}
  cg_requests=50; mem_steps=(500 1000); startup_trials=2
else
  requests=${BENCH_REQUESTS:-10000}; reps=${BENCH_REPS:-5}
  cg_requests=2000; mem_steps=(10000 100000); startup_trials=7
fi
build="build-bench"

# --- tools and builds ------------------------------------------------------------------------
tools=(apache2-utils valgrind)
command -v node >/dev/null || tools+=(nodejs)
# Another apt client may hold the lock for a while.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  scripts/install-deps.sh "${tools[@]}" && break
  [ "$attempt" -eq 10 ] && { echo "cannot install ${tools[*]}" >&2; exit 1; }
  sleep 10
done
cmake --preset bench >/dev/null
cmake --build --preset bench --target vyk-server vyk-reader-host tolvane_sim host_round_trip >/dev/null
cc -O2 -Wall -Wextra -Werror -o "$build/baseline" bench/baseline.c
build=$(cd "$build" && pwd)

lib=$("$build/vyk-server" --library-path)

# ab on one core, the servers on the other, so that neither steals from the other.
pin_client=() pin_server=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  pin_client=(taskset -c 0) pin_server=(taskset -c 1)
fi

work=$(mktemp -d /tmp/vyk-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the two requests ------------------------------------------------------------------------
card_form=$work/card.form
card_type=application/x-www-form-urlencoded
printf 'vYkFunct=GET_CARD_ID_EX&x' >"$card_form"  # 25 bytes

# BLOCK_WRITE_PK as a browser sends a form: one part per field, CRLF line ends, a long boundary.
boundary=----FormBoundaryq3Zx8kT1mPa9LwRe
write_form=$work/write.form
write_type="multipart/form-data; boundary=$boundary"
{
  for field in vYkFunct=BLOCK_WRITE_PK authMode=96 blockAddress=4 \
               data=00112233445566778899aabbccddeeff key1=255 key2=255 key3=255 key4=255 \
               key5=255 key6=255; do
    printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' \
      "$boundary" "${field%%=*}" "${field#*=}"
  done
  printf -- '--%s--\r\n' "$boundary"
} >"$write_form"

form_of() { if [ "$1" = card ]; then echo "$card_form"; else echo "$write_form"; fi; }
type_of() { if [ "$1" = card ]; then echo "$card_type"; else echo "$write_type"; fi; }
name_of() { if [ "$1" = card ]; then echo GET_CARD_ID_EX; else echo BLOCK_WRITE_PK; fi; }

# --- servers ---------------------------------------------------------------------------------
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# A folder for one vyk-server: constants.xml, the simulator, a scenario with a card in the field.
make_folder() {  # folder port
  mkdir -p "$1/$(dirname "$lib")"
  cp "$build/vyk-server" "$build/vyk-reader-host" "$1/"
  cp "$build/sim/$(basename "$lib")" "$1/$lib"
  printf 'reader open\ncard c classic1k\nfield c\n' >"$1/scenario.txt"
  cat >"$1/constants.xml" <<EOF
<constants>
  <entry key="SERVER_PORT">$2</entry>
  <entry key="RESPONSE_TYPE">JSON</entry>
  <entry key="BLOCK_ADDRESS">4</entry>
</constants>
EOF
}

wait_started() {  # pid stdout-file
  local i
  for i in $(seq 600); do
    grep -q "SERVER START" "$2" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  echo "server $1 did not start; its output:" >&2
  cat "$2" >&2
  exit 1
}

# Starts vyk-server in folder $1 with standard error to $2; sets $started.
start_ours() {  # folder stderr-target [wrapper...]
  local folder=$1 err=$2
  shift 2
  (cd "$folder" && VYK_SIM_SCENARIO="$folder/scenario.txt" exec "${pin_server[@]}" "$@" \
    ./vyk-server >"$folder/stdout" 2>>"$err") &
  started=$!
  pids+=("$started")
  wait_started "$started" "$folder/stdout"
}

start_baseline() {  # port reply-file stdout-file [wrapper...]
  local port=$1 reply=$2 out=$3
  shift 3
  "${pin_server[@]}" "$@" "$build/baseline" "$port" "$reply" >"$out" 2>&1 &
  started=$!
  pids+=("$started")
  wait_started "$started" "$out"
}

start_node() {  # port reply-file stdout-file
  "${pin_server[@]}" node bench/node_baseline.mjs "$1" "$2" >"$3" 2>&1 &
  started=$!
  pids+=("$started")
  wait_started "$started" "$3"
}

stop() {  # pid
  kill -INT "$1"
  wait "$1" || true
}

# The whole reply to one request, as the client receives it.
capture_reply() {  # port workload out
  local form type s
  form=$(form_of "$2")
  type=$(type_of "$2")
  exec {s}<>"/dev/tcp/127.0.0.1/$1"
  { printf 'POST / HTTP/1.0\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n' \
      "$type" "$(wc -c <"$form")"; cat "$form"; } >&"$s"
  cat <&"$s" >"$3"
  exec {s}>&-
}

# --- one ab run ------------------------------------------------------------------------------
# CPU time of all the process's threads so far, in nanoseconds (Node's helper threads included),
# and of its children's (vyk-server's reader host).
cpu_ns() {
  local pids=("$1")
  read -r -a children <<<"$(cat "/proc/$1/task/"*/children 2>/dev/null)"
  pids+=("${children[@]}")
  local pid
  for pid in "${pids[@]}"; do cat "/proc/$pid/task/"*/schedstat 2>/dev/null; done |
    awk '{ ns += $1 } END { printf "%.0f\n", ns }'
}

# Appends "workload conc server rps p50 p99 cpu_ns" to $results.
measure() {  # workload conc server-label pid port
  local form type n out csv before after rps failed non2xx p50 p99
  form=$(form_of "$1")
  type=$(type_of "$1")
  n=$requests
  [ "$2" -gt 1 ] && n=$((requests * 2))  # eight clients are faster: a run about as long
  csv=$work/percentiles.csv
  before=$(cpu_ns "$4")
  out=$("${pin_client[@]}" ab -q -n "$n" -c "$2" -p "$form" -T "$type" -e "$csv" \
    "http://127.0.0.1:$5/" 2>&1) || { echo "$out" >&2; exit 1; }
  after=$(cpu_ns "$4")
  rps=$(awk '/^Requests per second:/ { print $4 }' <<<"$out")
  failed=$(awk '/^Failed requests:/ { print $3 }' <<<"$out")
  non2xx=$(awk '/^Non-2xx responses:/ { print $3 }' <<<"$out")
  if [ "$failed" != 0 ] || [ -n "$non2xx" ]; then
    echo "$3 $1 c=$2: failed requests" >&2
    echo "$out" >&2
    exit 1
  fi
  p50=$(awk -F, '$1 == 50 { print $2 }' "$csv")
  p99=$(awk -F, '$1 == 99 { print $2 }' "$csv")
  echo "$1 $2 $3 $rps $p50 $p99 $(( (after - before) / n ))" >>"$results"
}

# --- start-up --------------------------------------------------------------------------------
echo "Load before the run: $(uptime | sed 's/.*load average: //')" >&2

# Milliseconds from starting a server in `folder` to its "SERVER START" line.
time_to_start() {  # folder command...
  local folder=$1 fifo=$work/fifo line t0 t1 pid fd
  shift
  rm -f "$fifo"
  mkfifo "$fifo"
  t0=${EPOCHREALTIME/./}
  (cd "$folder" && VYK_SIM_SCENARIO="$folder/scenario.txt" exec "$@" >"$fifo" 2>/dev/null) &
  pid=$!
  exec {fd}<"$fifo"
  read -r line <&"$fd"
  t1=${EPOCHREALTIME/./}
  kill -INT "$pid"
  cat <&"$fd" >/dev/null
  wait "$pid" || true
  exec {fd}<&-
  [ "$line" = "SERVER START" ] || { echo "unexpected first line: $line" >&2; return 1; }
  awk -v us=$((t1 - t0)) 'BEGIN { printf "%.2f", us / 1000 }'
}
startup_dir=$work/startup
startup_port=$(free_port)
make_folder "$startup_dir" "$startup_port"
startup_ms=() base_startup_ms=()
for _ in $(seq "$startup_trials"); do
  ms=$(time_to_start "$startup_dir" ./vyk-server)
  startup_ms+=("$ms")
  ms=$(time_to_start "$startup_dir" "$build/baseline" "$startup_port" "$card_form")
  base_startup_ms+=("$ms")
done

# --- throughput, latency, CPU: interleaved -------------------------------------------------
ours_dir=$work/ours; ours_port=$(free_port); make_folder "$ours_dir" "$ours_port"
start_ours "$ours_dir" "$work/access.log"; ours_pid=$started
quiet_dir=$work/quiet; quiet_port=$(free_port); make_folder "$quiet_dir" "$quiet_port"
start_ours "$quiet_dir" /dev/null; quiet_pid=$started

# One C loop and one Node server per request kind, each answering with vyk-server's reply.
declare -A base_pid base_port node_pid node_port
for workload in card write; do
  reply=$work/$workload.reply
  capture_reply "$ours_port" "$workload" "$reply"
  if ! grep -q '"zqStatus":"0"' "$reply"; then
    echo "vyk-server did not answer $(name_of "$workload") with ZQ_OK:" >&2
    cat "$reply" >&2
    exit 1
  fi
  base_port[$workload]=$(free_port)
  start_baseline "${base_port[$workload]}" "$reply" "$work/baseline-$workload.out"
  base_pid[$workload]=$started
  capture_reply "${base_port[$workload]}" "$workload" "$work/$workload.baseline-reply"
  cmp -s "$reply" "$work/$workload.baseline-reply" ||
    { echo "the C loop's reply differs from ours" >&2; exit 1; }
  node_port[$workload]=$(free_port)
  start_node "${node_port[$workload]}" "$reply" "$work/node-$workload.out"
  node_pid[$workload]=$started
  capture_reply "${node_port[$workload]}" "$workload" "$work/$workload.node-reply"
  # Node's http writes HTTP/1.1 and "Connection: close"; the rest is to be ours byte for byte.
  sed -e '1s|^HTTP/1\.1 |HTTP/1.0 |' -e '/^Connection: close\r$/d' "$work/$workload.node-reply" |
    cmp -s "$reply" - || { echo "Node's reply differs from ours beyond its status line" \
      "and Connection field:" >&2; cat "$work/$workload.node-reply" >&2; exit 1; }
done

# Node compiles its hot paths as they run: each server gets as many requests before it is measured.
warm_up() {  # port workload
  ab -q -n "$requests" -c 8 -p "$(form_of "$2")" -T "$(type_of "$2")" "http://127.0.0.1:$1/" \
    >/dev/null
}
for workload in card write; do
  warm_up "$ours_port" "$workload"
  warm_up "${base_port[$workload]}" "$workload"
  warm_up "${node_port[$workload]}" "$workload"
done
warm_up "$quiet_port" card
: >"$work/access.log"

results=$work/results
: >"$results"
for rep in $(seq "$reps"); do
  echo "repetition $rep of $reps" >&2
  for workload in card write; do
    for conc in 1 8; do
      measure "$workload" "$conc" ours "$ours_pid" "$ours_port"
      measure "$workload" "$conc" base "${base_pid[$workload]}" "${base_port[$workload]}"
      measure "$workload" "$conc" node "${node_pid[$workload]}" "${node_port[$workload]}"
      if [ "$workload" = card ]; then
        measure "$workload" "$conc" quiet "$quiet_pid" "$quiet_port"
      fi
    done
  done
  : >"$work/access.log"
done
stop "$ours_pid"; stop "$quiet_pid"
for workload in card write; do stop "${base_pid[$workload]}"; stop "${node_pid[$workload]}"; done

# --- user-space instructions per request -----------------------------------------------------
# Callgrind counts everything from the first instruction: N and 2N requests, the difference is N.
instructions() {  # kind workload count
  local out=$work/callgrind.out port form type dir
  form=$(form_of "$2")
  type=$(type_of "$2")
  port=$(free_port)
  if [ "$1" = ours ]; then
    dir=$work/cg-ours; rm -rf "$dir"; make_folder "$dir" "$port"
    start_ours "$dir" /dev/null valgrind --tool=callgrind --callgrind-out-file="$out"
  else
    start_baseline "$port" "$work/$2.reply" "$work/cg-baseline.out" \
      valgrind --tool=callgrind --callgrind-out-file="$out"
  fi
  ab -q -n "$3" -c 1 -p "$form" -T "$type" "http://127.0.0.1:$port/" >/dev/null
  stop "$started"
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}
declare -A per_request
for kind in ours base; do
  for workload in card write; do
    echo "callgrind: $kind $(name_of "$workload")" >&2
    once=$(instructions "$kind" "$workload" "$cg_requests")
    twice=$(instructions "$kind" "$workload" $((cg_requests * 2)))
    per_request[$kind.$workload]=$(( (twice - once) / cg_requests ))
  done
done

# --- the reader host's round trip ------------------------------------------------------------
echo "reader host round trip" >&2
round_dir=$work/round-trip; make_folder "$round_dir" "$(free_port)"
round_trip=$(cd "$round_dir" && VYK_SIM_SCENARIO="$round_dir/scenario.txt" \
  "${pin_server[@]}" "$build/bench/host_round_trip" ./vyk-reader-host "$lib" "$((requests * 2))")
read -r round_wall round_own round_host <<<"$round_trip"

# --- resident memory -------------------------------------------------------------------------
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
mem_dir=$work/mem; mem_port=$(free_port); make_folder "$mem_dir" "$mem_port"
start_ours "$mem_dir" /dev/null; mem_pid=$started
rss=("$(rss_kib "$mem_pid")")
served=0
for step in "${mem_steps[@]}"; do
  half=$(( (step - served) / 2 ))
  echo "memory: up to $step requests" >&2
  ab -q -n "$half" -c 8 -p "$card_form" -T "$card_type" "http://127.0.0.1:$mem_port/" >/dev/null
  ab -q -n "$half" -c 8 -p "$write_form" -T "$write_type" "http://127.0.0.1:$mem_port/" >/dev/null
  served=$step
  rss+=("$(rss_kib "$mem_pid")")
done
stop "$mem_pid"

# --- the tables ------------------------------------------------------------------------------
# "median [min-max]" of the numbers on standard input.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { printf "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    if (NR == 1) printf f, m; else printf f " [" f "-" f "]", m, v[1], v[NR] }'
}
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Field $4 of the rows of one server, one a repetition; CPU in microseconds.
column() {  # workload conc server field
  awk -v w="$1" -v c="$2" -v s="$3" -v f="$4" \
    '$1 == w && $2 == c && $3 == s { print (f == 7 ? $f / 1000 : $f) }' "$results"
}
# Per repetition one server's figure over another's, the two measured back to back.
ratios() {  # workload conc field server over-server
  paste <(column "$1" "$2" "$4" "$3") <(column "$1" "$2" "$5" "$3") |
    awk '{ print ($2 > 0 ? $1 / $2 : 0) }'
}
verdict() {  # value op limit
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    ok = op == ">=" ? v >= l : v <= l; printf "%s %s %s", (ok ? "ok  " : "MISS"), op, l }'
}
# The goals, as "metric conc over-server op limit": vyk-server's figure over the other's.
# vyk-server's CPU is its own and its reader host's.
goals=("rps 1 base >= 0.5" "rps 1 node >= 1" "rps 8 node >= 1" "cpu 1 node <= 0.6"
  "cpu 8 node <= 0.6")
goal_of() {  # workload metric conc field: the verdicts of the goals on this row
  local goal metric conc over op limit text=""
  for goal in "${goals[@]}"; do
    read -r metric conc over op limit <<<"$goal"
    if [ "$metric" != "$2" ] || [ "$conc" != "$3" ]; then continue; fi
    [ -n "$text" ] && text+=", "
    text+="$( [ "$over" = base ] && echo "C" || echo "Node") "
    text+=$(verdict "$(ratios "$1" "$3" "$4" ours "$over" | median)" "$op" "$limit")
  done
  echo "$text"
}
metrics=(rps p50 p99 cpu)
declare -A label=([rps]="req/s" [p50]="p50 ms" [p99]="p99 ms" [cpu]="CPU us/req")
declare -A field=([rps]=4 [p50]=5 [p99]=6 [cpu]=7)
declare -A format=([rps]="%.0f" [p50]="%.3f" [p99]="%.3f" [cpu]="%.1f")

echo
if $smoke; then echo "SMOKE RUN: too few requests for the numbers to mean anything."; fi
printf 'vyk-server, the C accept loop (bench/baseline.c), Node.js http (bench/node_baseline.mjs):\n'
printf '%d repetitions interleaved; %d requests a run at c=1, %d at c=8.\n' \
  "$reps" "$requests" $((requests * 2))
printf 'Figures: median [min-max] over the repetitions.\n\n'
printf '%-15s %-2s %-10s %-25s %-25s %s\n' request c metric vyk-server "C loop" "Node http"
for workload in card write; do
  for conc in 1 8; do
    for metric in "${metrics[@]}"; do
      f=${field[$metric]}
      printf '%-15s %-2s %-10s %-25s %-25s %s\n' "$(name_of $workload)" "$conc" \
        "${label[$metric]}" "$(column $workload $conc ours "$f" | spread "${format[$metric]}")" \
        "$(column $workload $conc base "$f" | spread "${format[$metric]}")" \
        "$(column $workload $conc node "$f" | spread "${format[$metric]}")"
    done
  done
done
echo
printf 'Ratios: median [min-max] of the per-repetition ratios; goals on the median.\n\n'
printf '%-15s %-2s %-10s %-19s %-19s %-19s %s\n' request c metric "vyk-server / C" \
  "vyk-server / Node" "Node / C" goal
for workload in card write; do
  for conc in 1 8; do
    for metric in "${metrics[@]}"; do
      f=${field[$metric]}
      printf '%-15s %-2s %-10s %-19s %-19s %-19s %s\n' "$(name_of $workload)" "$conc" \
        "${label[$metric]}" "$(ratios $workload $conc "$f" ours base | spread "%.2f")" \
        "$(ratios $workload $conc "$f" ours node | spread "%.2f")" \
        "$(ratios $workload $conc "$f" node base | spread "%.2f")" \
        "$(goal_of $workload "$metric" $conc "$f")"
    done
  done
done

echo
printf '%-44s %s us a call, CPU %s us here + %s us in the host\n' \
  "reader host round trip (GetCardIdEx)" "$round_wall" "$round_own" "$round_host"
echo
printf '%-44s %-12s %s\n' "user-space instructions per request" vyk-server "C loop"
for workload in card write; do
  printf '%-44s %-12s %s\n' "  $(name_of $workload)" "${per_request[ours.$workload]}" \
    "${per_request[base.$workload]}"
done

echo
# Both start-up times include the shell starting a process; the difference is vyk-server's own.
startup=$(printf '%s\n' "${startup_ms[@]}" | spread "%.2f")
base_startup=$(printf '%s\n' "${base_startup_ms[@]}" | spread "%.2f")
own_startup=$(awk -v a="$(printf '%s\n' "${startup_ms[@]}" | median)" \
  -v b="$(printf '%s\n' "${base_startup_ms[@]}" | median)" 'BEGIN { printf "%.2f", a - b }')
printf '%-44s %-25s %s\n' "start to \"SERVER START\", ms" "$startup" "(C loop $base_startup)"
printf '%-44s %-25s %s\n' "  beyond starting a process, ms" "$own_startup" \
  "$(verdict "$own_startup" "<=" 5)"
printf '%-44s %s KiB\n' "resident memory after start" "${rss[0]}"
for i in "${!mem_steps[@]}"; do
  printf '%-44s %s KiB\n' "  after ${mem_steps[$i]} requests" "${rss[$((i + 1))]}"
done
growth=$(( rss[${#mem_steps[@]}] - rss[1] ))
printf '%-44s %-25s %s\n' "  growth from ${mem_steps[0]} to ${mem_steps[-1]}" "$growth KiB" \
  "$(verdict "$growth" "<=" 64)"

echo
echo "access log: standard error to a file (as above) vs to /dev/null, GET_CARD_ID_EX:"
for conc in 1 8; do
  for metric in rps cpu; do
    printf '  c=%-2s %-11s file %-24s /dev/null %s\n' "$conc" "${label[$metric]}" \
      "$(column card $conc ours "${field[$metric]}" | spread "${format[$metric]}")" \
      "$(column card $conc quiet "${field[$metric]}" | spread "${format[$metric]}")"
  done
done
echo "Load after the run: $(uptime | sed 's/.*load average: //')"

# --- card events (bench/events.sh) -----------------------------------------------------------
echo
if $smoke; then bench/events.sh --smoke; else bench/events.sh; fi

# --- the PC/SC reader library before and after (bench/pcsc.sh) -------------------------------
echo
if $smoke; then bench/pcsc.sh --smoke; else bench/pcsc.sh; fi
