#!/usr/bin/env bash
# Measures lzmw against compress(1), with gzip -1 for reference, on a corpus made of files
# already on this machine plus generated data, and prints one table; then lzmw d alone on
# crafted code streams, for its time and the memory it holds.
#   bash bench/run.sh [rounds]     (default 5 rounds; medians are reported)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

missing=()
command -v compress >/dev/null || missing+=(ncompress)
command -v gzip >/dev/null || missing+=(gzip)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "needs: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset release >/dev/null
cmake --build --preset release --target lzmw >/dev/null

corpus=bench/out/corpus
mkdir -p "$corpus"

# Takes files named on stdin, in a fixed order, until `limit` bytes are gathered.
gather() {
  local limit=$1 out=$2
  sort | while IFS= read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && cat "$f"; done 2>/dev/null |
    head -c "$limit" >"$out" || true
}

if [ ! -s "$corpus/text" ]; then
  find /usr/include -name '*.h' | gather $((12 << 20)) "$corpus/text.source"
  find /usr/share/doc -name copyright | gather $((6 << 20)) "$corpus/text.prose"
  find /usr/share -name '*.xml' -size +20k | gather $((4 << 20)) "$corpus/text.xml"
  cat "$corpus/text.source" "$corpus/text.prose" "$corpus/text.xml" >"$corpus/text"
  rm "$corpus"/text.*
fi
if [ ! -s "$corpus/binaries" ]; then
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f \( -perm -u+x -o -name '*.so*' \) |
    gather $((14 << 20)) "$corpus/binaries"
fi
[ -s "$corpus/zeros" ] || head -c $((100 << 20)) /dev/zero >"$corpus/zeros"
# A run of one byte ten times as long, made for each benchmark and removed after it.
head -c $((1 << 30)) /dev/zero >"$corpus/zeros-1g"
trap 'rm -f "$corpus/zeros-1g"' EXIT
python3 bench/crafted.py "$corpus/crafted"
[ -s "$corpus/random" ] || python3 -c "
import random, sys
random.seed(1)
sys.stdout.buffer.write(random.randbytes(8 << 20))" >"$corpus/random"

echo "machine: $(nproc) cores; rounds: $rounds; times are medians of wall-clock seconds"
python3 bench/measure.py "$rounds" build/release/lzmw bench/out \
  "$corpus/text" "$corpus/binaries" "$corpus/zeros" "$corpus/zeros-1g" "$corpus/random" \
  -- "$corpus/crafted/longest.lzmw" "$corpus/crafted/halves.lzmw" "$corpus/crafted/distinct.lzmw"
