#!/usr/bin/env bash
# vyk-server against the floor of its own job: bench/baseline.c, a blocking one-thread server that
# reads each request and writes the same reply bytes, so that what is left is what the kernel
# spends on a loopback connection per request. Both are measured in the same run, interleaved,
# with ab (HTTP/1.0, a new connection per request) on the reader simulator.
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
build=build-bench

# --- tools and builds ------------------------------------------------------------------------
# Another apt client may hold the lock for a while.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  scripts/install-deps.sh apache2-utils valgrind && break
  [ "$attempt" -eq 10 ] && { echo "cannot install apache2-utils and valgrind" >&2; exit 1; }
  sleep 10
done
cmake --preset bench >/dev/null
cmake --build --preset bench --target vyk-server tolvane_sim >/dev/null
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
  cp "$build/vyk-server" "$1/"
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
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
tick_us=$((1000000 / $(getconf CLK_TCK)))

# Appends "workload conc server rps p50 p99 cpu_us" to $results.
measure() {  # workload conc server-label pid port
  local form type n out csv before after rps failed non2xx p50 p99
  form=$(form_of "$1")
  type=$(type_of "$1")
  n=$requests
  [ "$2" -gt 1 ] && n=$((requests * 2))  # CPU time comes in 10 ms ticks: take more requests
  csv=$work/percentiles.csv
  before=$(cpu_ticks "$4")
  out=$("${pin_client[@]}" ab -q -n "$n" -c "$2" -p "$form" -T "$type" -e "$csv" \
    "http://127.0.0.1:$5/" 2>&1) || { echo "$out" >&2; exit 1; }
  after=$(cpu_ticks "$4")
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
  echo "$1 $2 $3 $rps $p50 $p99 $(( (after - before) * tick_us * 100 / n ))" >>"$results"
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

declare -A base_pid base_port
for workload in card write; do
  capture_reply "$ours_port" "$workload" "$work/$workload.reply"
  if ! grep -q '"zqStatus":"0"' "$work/$workload.reply"; then
    echo "vyk-server did not answer $(name_of "$workload") with ZQ_OK:" >&2
    cat "$work/$workload.reply" >&2
    exit 1
  fi
  base_port[$workload]=$(free_port)
  start_baseline "${base_port[$workload]}" "$work/$workload.reply" "$work/baseline-$workload.out"
  base_pid[$workload]=$started
  capture_reply "${base_port[$workload]}" "$workload" "$work/$workload.baseline-reply"
  if [ "$(wc -c <"$work/$workload.reply")" != "$(wc -c <"$work/$workload.baseline-reply")" ]; then
    echo "the baseline's reply differs in size from ours" >&2
    exit 1
  fi
done

results=$work/results
: >"$results"
for rep in $(seq "$reps"); do
  echo "repetition $rep of $reps" >&2
  for workload in card write; do
    for conc in 1 8; do
      measure "$workload" "$conc" ours "$ours_pid" "$ours_port"
      measure "$workload" "$conc" base "${base_pid[$workload]}" "${base_port[$workload]}"
      if [ "$workload" = card ]; then measure "$workload" "$conc" quiet "$quiet_pid" "$quiet_port"; fi
    done
  done
  : >"$work/access.log"
done
stop "$ours_pid"; stop "$quiet_pid"
for workload in card write; do stop "${base_pid[$workload]}"; done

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

# --- the table -------------------------------------------------------------------------------
# "median [min-max]" of the numbers on standard input.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    if (NR == 1) printf f, m; else printf f " [" f "-" f "]", m, v[1], v[NR] }'
}
# Column $2 of the rows of one server.
column() {  # workload conc server field
  awk -v w="$1" -v c="$2" -v s="$3" -v f="$4" '$1 == w && $2 == c && $3 == s { print $f }' \
    "$results"
}
# Per repetition ours / baseline, the pairs measured back to back.
ratios() {  # workload conc field [server]
  paste <(column "$1" "$2" "${4:-ours}" "$3") <(column "$1" "$2" base "$3") |
    awk '{ print ($2 > 0 ? $1 / $2 : 0) }'
}
verdict() {  # value op limit
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    ok = op == ">=" ? v >= l : v <= l; printf "%s %s %s", (ok ? "ok  " : "MISS"), op, l }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
if $smoke; then echo "SMOKE RUN: too few requests for the numbers to mean anything."; fi
printf 'vyk-server / baseline, %d repetitions interleaved; %d requests a run at c=1, %d at c=8.\n' \
  "$reps" "$requests" $((requests * 2))
printf 'Values: median [min-max] over the repetitions; ratio: median of the per-repetition ratios.\n\n'
printf '%-15s %-2s %-10s %-26s %-26s %-22s %s\n' request c metric vyk-server baseline ratio target
for workload in card write; do
  for conc in 1 8; do
    for metric in rps p50 p99 cpu; do
      case $metric in
        rps) field=4 label="req/s" fmt="%.0f" op=">=" limit=0.95 ;;
        p50) field=5 label="p50 ms" fmt="%.3f" op="" limit="" ;;
        p99) field=6 label="p99 ms" fmt="%.3f" op="<=" limit=1.2 ;;
        cpu) field=7 label="CPU us/req" fmt="%.1f" op="" limit="" ;;
      esac
      # Hundredths of a microsecond in the results file.
      if [ $metric = cpu ]; then
        ours=$(column $workload $conc ours $field | awk '{ print $1 / 100 }' | spread "$fmt")
        base=$(column $workload $conc base $field | awk '{ print $1 / 100 }' | spread "$fmt")
        [ "$conc" = 8 ] && op="<=" limit=1.3
      else
        ours=$(column $workload $conc ours $field | spread "$fmt")
        base=$(column $workload $conc base $field | spread "$fmt")
      fi
      ratio=$(ratios $workload $conc $field | spread "%.2f")
      target=""
      [ -n "$op" ] && target=$(verdict "$(ratios $workload $conc $field | median)" "$op" "$limit")
      printf '%-15s %-2s %-10s %-26s %-26s %-22s %s\n' "$(name_of $workload)" "$conc" "$label" \
        "$ours" "$base" "$ratio" "$target"
    done
  done
done

echo
printf '%-44s %-12s %-12s %s\n' "user-space instructions per request" vyk-server baseline target
for workload in card write; do
  printf '%-44s %-12s %-12s %s\n' "  $(name_of $workload)" "${per_request[ours.$workload]}" \
    "${per_request[base.$workload]}" "$(verdict "${per_request[ours.$workload]}" "<=" 10000)"
done

echo
# Both start-up times include the shell starting a process; the difference is vyk-server's own.
startup=$(printf '%s\n' "${startup_ms[@]}" | spread "%.2f")
base_startup=$(printf '%s\n' "${base_startup_ms[@]}" | spread "%.2f")
own_startup=$(awk -v a="$(printf '%s\n' "${startup_ms[@]}" | median)" \
  -v b="$(printf '%s\n' "${base_startup_ms[@]}" | median)" 'BEGIN { printf "%.2f", a - b }')
printf '%-44s %-25s %s\n' "start to \"SERVER START\", ms" "$startup" "(baseline $base_startup)"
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
  for field in 4 7; do
    [ $field = 4 ] && label="req/s" fmt="%.0f" || label="CPU us/req" fmt="%.1f"
    if [ $field = 7 ]; then
      file=$(column card $conc ours $field | awk '{ print $1 / 100 }' | spread "$fmt")
      null=$(column card $conc quiet $field | awk '{ print $1 / 100 }' | spread "$fmt")
    else
      file=$(column card $conc ours $field | spread "$fmt")
      null=$(column card $conc quiet $field | spread "$fmt")
    fi
    printf '  c=%-2s %-11s file %-24s /dev/null %s\n' "$conc" "$label" "$file" "$null"
  done
done
echo "Load after the run: $(uptime | sed 's/.*load average: //')"

# --- card events (bench/events.sh) -----------------------------------------------------------
echo
if $smoke; then bench/events.sh --smoke; else bench/events.sh; fi
