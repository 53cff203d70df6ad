#!/usr/bin/env bash
# Measures lzmw against compress(1), with gzip -1 for reference, and prints markdown tables:
#   corpus   every tool on files already on this machine plus generated data
#   sweep    lzmw against compress on pieces of 10 KB to 4 MB of text and of binaries, and
#            on an empty file, pair of runs by pair of runs
#   hostile  lzmw c on inputs made to make its search slow (bench/hostile.py)
#   streams  lzmw d alone on crafted code streams, for its time and the memory it holds
#
#   bash bench/run.sh [rounds] [table...]     (default: 5 rounds, every table)
#
# Its scratch (the corpus, a file of 1 GiB among it, and the outputs) goes to
# build/bench-run and is removed when it ends; LZMW_BENCH_KEEP=1 keeps it, and a later run
# then takes the corpus from there.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=5
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
[ "$rounds" -gt 0 ] || { echo "rounds must be at least 1" >&2; exit 1; }
tables=("$@")
[ ${#tables[@]} -gt 0 ] || tables=(corpus sweep hostile streams)
for table in "${tables[@]}"; do
  case $table in
    corpus | sweep | hostile | streams) ;;
    *) echo "no table $table: corpus, sweep, hostile or streams" >&2; exit 1 ;;
  esac
done
wants() { [[ " ${tables[*]} " == *" $1 "* ]]; }

missing=()
command -v compress >/dev/null || missing+=(ncompress)
command -v gzip >/dev/null || missing+=(gzip)
command -v python3 >/dev/null || missing+=(python3)
[ -x /usr/bin/time ] || missing+=(time)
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

scratch=build/bench-run
corpus=$scratch/corpus
out=$scratch/out
if [ "${LZMW_BENCH_KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$corpus" "$out"

# Takes files named on stdin, in a fixed order, until `limit` bytes are gathered.
gather() {
  local limit=$1 out=$2
  sort | while IFS= read -r f; do [ -f "$f" ] && [ ! -L "$f" ] && cat "$f"; done 2>/dev/null |
    head -c "$limit" >"$out" || true
}

# Its first 12 MB are C headers, of which the sweep takes its pieces of text.
if [ ! -s "$corpus/text" ]; then
  find /usr/include -name '*.h' | gather $((12 << 20)) "$corpus/text.source"
  find /usr/share/doc -name copyright | gather $((6 << 20)) "$corpus/text.prose"
  find /usr/share -name '*.xml' -size +20k | gather $((4 << 20)) "$corpus/text.xml"
  cat "$corpus/text.source" "$corpus/text.prose" "$corpus/text.xml" >"$corpus/text"
  rm "$corpus"/text.*
fi
if wants corpus; then
  if [ ! -s "$corpus/binaries" ]; then
    find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f \( -perm -u+x -o -name '*.so*' \) |
      gather $((14 << 20)) "$corpus/binaries"
  fi
  [ -s "$corpus/zeros" ] || head -c $((100 << 20)) /dev/zero >"$corpus/zeros"
  # A run of one byte ten times as long.
  [ -s "$corpus/zeros-1g" ] || head -c $((1 << 30)) /dev/zero >"$corpus/zeros-1g"
  [ -s "$corpus/random" ] || python3 -c "
import random, sys
random.seed(1)
sys.stdout.buffer.write(random.randbytes(8 << 20))" >"$corpus/random"
fi
if wants sweep && [ ! -s "$corpus/libraries" ]; then
  find /usr/lib -maxdepth 2 -type f -name 'lib*.so*' | gather 4000000 "$corpus/libraries"
fi
if wants hostile && [ ! -s "$corpus/hostile/flood" ]; then
  python3 bench/hostile.py "$corpus/hostile"
fi
if wants streams && [ ! -s "$corpus/crafted/longest.lzmw" ]; then
  python3 bench/crafted.py "$corpus/crafted"
fi

lzmw=build/release/lzmw
echo "machine: $(nproc) cores; rounds: $rounds"
if wants corpus; then
  echo
  echo "Every tool on each file, alternately; medians of wall-clock time:"
  echo
  python3 bench/measure.py corpus "$rounds" "$lzmw" "$out" \
    "$corpus/text" "$corpus/binaries" "$corpus/zeros" "$corpus/zeros-1g" "$corpus/random"
  rm -f "$out"/packed.* "$out"/unpacked
fi
if wants sweep; then
  echo
  echo "Pieces of the text (C headers) and of shared libraries, lzmw and compress each" \
    "writing a file; time ratios are medians of lzmw's time over compress's in the same" \
    "pair of runs (first and third quartiles in parentheses):"
  echo
  python3 bench/measure.py sweep "$rounds" "$lzmw" "$out" "$corpus/text" "$corpus/libraries"
fi
if wants hostile; then
  echo
  echo "Inputs made to slow the search (bench/hostile.py), against compress and against" \
    "lzmw's own time per byte on ordinary text; medians:"
  echo
  python3 bench/measure.py hostile "$rounds" "$lzmw" "$out" "$corpus/text" \
    "$corpus"/hostile/{flood,flood-grow,long-labels,deep-chain,walk-far}
  rm -f "$out"/hostile.*
fi
if wants streams; then
  echo
  echo "lzmw d alone on the crafted code streams of bench/crafted.py:"
  echo
  python3 bench/measure.py streams "$rounds" "$lzmw" "$out" \
    "$corpus/crafted/longest.lzmw" "$corpus/crafted/halves.lzmw" "$corpus/crafted/distinct.lzmw"
fi
