#!/usr/bin/env bash
# Builds the fuzzers, replays their seeds and past failures, then runs each for the given
# number of seconds (default 60). New inputs go to a scratch folder, never into the repo;
# a crash leaves its input in fuzz/findings/ to be added to fuzz/regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p fuzz/findings
status=0
summary=""
for target in decompress round_trip; do
  mkdir -p "$scratch/$target"
  echo "fuzzing $target for ${seconds}s"
  log="$scratch/$target.log"
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="fuzz/findings/$target-" \
      "$scratch/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" \
      >"$log" 2>&1; then
    status=1
    tail -n 60 "$log"
    summary+="$target: failed"$'\n'
  else
    grep -E '^(stat::|#[0-9]+.*DONE)' "$log" || true
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary+="$target: ${inputs:-?} inputs in ${seconds}s, ${rate:-?} a second"$'\n'
  fi
done
printf '%s' "$summary"
exit "$status"
