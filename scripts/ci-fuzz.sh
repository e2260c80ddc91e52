#!/usr/bin/env bash
# Builds the libFuzzer fuzzers with clang (ASan + UBSan) and runs each from its committed corpus
# for a bounded time: FUZZ_SECONDS each (default 60). Fails on any crash, leak, timeout or broken
# invariant, printing the input that caused it; put that input into fuzz/corpus/<fuzzer>/ with the
# fix. The corpus is copied to a temporary folder, so the run writes nothing into the repository.
# The fuzzers are the ones fuzz/CMakeLists.txt builds (the "fuzz" preset, in build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ci.sh
root=$(pwd)

need_build_packages clang libclang-rt-14-dev

build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}

fuzz_build() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
}
timed "build in build-fuzz" fuzz_build
mapfile -t fuzzers < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name '*_fuzzer' -printf '%f\n' | sort)

work=$(mktemp -d)
ci_at_exit rm -rf "$work"
failed=()
for fuzzer in "${fuzzers[@]}"; do
  corpus="$work/$fuzzer"
  cp -r "fuzz/corpus/$fuzzer" "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/$fuzzer-")
  [ -f "fuzz/$fuzzer.dict" ] && options+=(-dict="$root/fuzz/$fuzzer.dict")
  echo "== $fuzzer: ${seconds}s from $(ls "$corpus" | wc -l) seeds"
  if (cd "$work" && "$build/fuzz/$fuzzer" "${options[@]}" "$corpus") >"$work/$fuzzer.log" 2>&1; then
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/$fuzzer.log" || true
  else
    failed+=("$fuzzer")
    tail -n 80 "$work/$fuzzer.log"
    for artifact in "$work/$fuzzer"-*; do
      [ -e "$artifact" ] || continue
      echo "-- input $(basename "$artifact") (base64):"
      base64 "$artifact"
    done
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: ${#fuzzers[@]} fuzzers, ${seconds}s each, no failure"
