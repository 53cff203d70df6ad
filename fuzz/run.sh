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
for target in decompress round_trip; do
  mkdir -p "$scratch/$target"
  echo "fuzzing $target for ${seconds}s"
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="fuzz/findings/$target-" \
      "$scratch/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" \
      >"$scratch/$target.log" 2>&1; then
    status=1
    tail -n 60 "$scratch/$target.log"
  else
    grep -E '^(stat::|#[0-9]+.*DONE)' "$scratch/$target.log" || true
  fi
done
exit "$status"
