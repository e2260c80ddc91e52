#!/usr/bin/env bash
# ./run.sh --port N in a fresh tree (no run/ yet): run/constants.xml is made with that port and
# the service answers there; a second start with another port changes it in the kept file, the
# person's own edits left as they were. Builds the service in the copy.
# Usage: tests/scripts/run_port.sh [SOURCE_DIR]   (default: this repository)
set -euo pipefail
source_dir="$(cd "${1:-$(dirname "$0")/../..}" && pwd -P)"
work="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill -KILL -- "-$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
tar -C "$source_dir" --exclude='./build*' --exclude=./run --exclude=./dist --exclude=node_modules \
  --exclude=./.git -cf - . | tar -C "$work" -xf -
cd "$work"
# free_port comes from the CI library.
. "$source_dir/scripts/lib/ci.sh"

# ./run.sh --port PORT, answering OPEN_PORT there, then stopped with Ctrl-C (SIGINT).
run_on() {
  local port=$1 out="$work/out-$1.txt"
  setsid ./run.sh --port "$port" >"$out" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + 600))
  until grep -q "SERVER START" "$out"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      cat "$out"
      echo "FAILED: no SERVER START from ./run.sh --port $port" >&2
      return 1
    fi
    sleep 0.5
  done
  local reply
  reply="$(curl -sS --max-time 20 -d vYkFunct=OPEN_PORT "http://127.0.0.1:$port/")"
  kill -INT -- "-$pid"
  wait "$pid" || true
  pid=""
  grep -q '"zqStatus":"0"' <<<"$reply" ||
    { cat "$out"; echo "FAILED: port $port answered: $reply" >&2; return 1; }
  grep -q "http://127.0.0.1:$port/console" "$out" ||
    { cat "$out"; echo "FAILED: run.sh did not print the console at port $port" >&2; return 1; }
}

first="$(free_port)"
run_on "$first"
grep -q "<entry key=\"SERVER_PORT\">$first</entry>" run/constants.xml ||
  { echo "FAILED: the new run/constants.xml does not hold port $first" >&2; exit 1; }
# An edit of the person's own, then another port: only the port's text changes.
sed -i 's|<entry key="BLOCK_ADDRESS">4</entry>|<entry key="BLOCK_ADDRESS">5</entry><!-- mine -->|' \
  run/constants.xml
cp run/constants.xml "$work/before.xml"
second="$(free_port)"
run_on "$second"
diff <(sed "s|>$first<|>$second<|" "$work/before.xml") run/constants.xml ||
  { echo "FAILED: run/constants.xml changed beyond SERVER_PORT" >&2; exit 1; }
echo "run.sh --port: 1 passed, 0 failed"
