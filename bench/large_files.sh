#!/usr/bin/env bash
# Whole-process speed of the packers on large files against the same programs with the reference
# scans (mescomp2_reference, mescomp_reference from reference_packers.cpp):
#   mescomp2 over ten 100,000-byte files, mescomp over ten 65,535-byte files (the largest it
#   accepts), half English-like text and half script-like binary.
# Each round runs the reference program once and the fast one FAST_RUNS times (default 5; its runs
# are short, so more of them steady its median), each into an emptied folder; the
# script checks that both wrote the same bytes and prints the medians and their ratio.
#
#   bash bench/large_files.sh [BIN_DIR] [ROUNDS]     # defaults: build/bin, 5
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
rounds=${2:-5}
fast_runs=${FAST_RUNS:-5}
for program in mescomp2 mescomp2_reference mescomp mescomp_reference gen_scripts; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program (build first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Microseconds of wall-clock time of one run of $2 in folder $1, its outputs removed first.
time_run() {
  rm -f "$1"/*.mes
  local start=$EPOCHREALTIME
  (cd "$1" && "$2" > /dev/null)
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

measure() {  # name, file size, fast program, reference program
  local dir=$work/$1
  mkdir -p "$dir/fast" "$dir/reference"
  "$bin/gen_scripts" "$dir/fast" 10 "$2" exact
  cp "$dir"/fast/*.scr "$dir/reference/"
  local fast=() reference=()
  for ((i = 0; i < rounds; ++i)); do
    for ((k = 0; k < fast_runs; ++k)); do
      fast+=("$(time_run "$dir/fast" "$bin/$3")")
    done
    reference+=("$(time_run "$dir/reference" "$bin/$4")")
  done
  for f in "$dir"/fast/*.mes; do
    cmp -s "$f" "$dir/reference/$(basename "$f")" || { echo "$1: $(basename "$f") differs" >&2; exit 1; }
  done
  local fast_median reference_median
  fast_median=$(printf '%s\n' "${fast[@]}" | median)
  reference_median=$(printf '%s\n' "${reference[@]}" | median)
  awk -v name="$1" -v size="$2" -v f="$fast_median" -v r="$reference_median" 'BEGIN {
    printf "%-9s 10 x %6d bytes   fast %8.1f ms   reference %8.1f ms   ratio %6.1fx\n",
           name, size, f / 1000, r / 1000, r / f }'
}

echo "whole processes, medians of $((rounds * fast_runs)) fast and $rounds reference runs"
measure mescomp2 100000 mescomp2 mescomp2_reference
measure mescomp 65535 mescomp mescomp_reference
