#!/usr/bin/env bash
# Whole-process speed of the packers on large files against the same programs with the reference
# scans (mescomp2_reference, mescomp_reference from reference_packers.cpp):
#   mescomp2 over ten 100,000-byte files, mescomp over ten 65,535-byte files (the largest it
#   accepts), half English-like text and half script-like binary.
# Each round runs the reference program once and the fast one FAST_RUNS times (default 5; its runs
# are short, so more of them steady its median), each into an emptied folder; the
# script checks that both wrote the same bytes and prints the medians and their ratio.
# Last, one 100,000-byte file packed by mescomp2 alone against `mescomp2 --version` (the
# start-up), on every processor and, where taskset is there, on two (taskset -c 0,1): ONE_RUNS
# alternating runs of each (default 200), medians. ONE_ONLY=1 times only these.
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

if [ -z "${ONE_ONLY:-}" ]; then
  echo "whole processes, medians of $((rounds * fast_runs)) fast and $rounds reference runs"
  measure mescomp2 100000 mescomp2 mescomp2_reference
  measure mescomp 65535 mescomp mescomp_reference
fi

# One file against the start-up: the file's run and --version in turn, medians.
one_file() {  # label, then the launcher words (none: every processor)
  local label=$1 dir=$work/one input=$work/one-input
  shift
  mkdir -p "$dir" "$input"
  [ -f "$input/s0000.scr" ] || "$bin/gen_scripts" "$input" 1 100000 exact
  local file=() version=() start end
  for ((i = 0; i < ${ONE_RUNS:-200}; ++i)); do
    cp "$input/s0000.scr" "$dir/"
    start=$EPOCHREALTIME
    (cd "$dir" && "$@" "$bin/mescomp2" s0000.scr > /dev/null)
    end=$EPOCHREALTIME
    file+=($(( ${end/./} - ${start/./} )))
    rm -f "$dir"/*
    start=$EPOCHREALTIME
    (cd "$dir" && "$@" "$bin/mescomp2" --version > /dev/null)
    end=$EPOCHREALTIME
    version+=($(( ${end/./} - ${start/./} )))
  done
  local file_median version_median
  file_median=$(printf '%s\n' "${file[@]}" | median)
  version_median=$(printf '%s\n' "${version[@]}" | median)
  awk -v l="$label" -v f="$file_median" -v v="$version_median" 'BEGIN {
    printf "one 100,000-byte file, %-22s %6.2f ms   --version %6.2f ms   ratio %5.2fx\n",
           l, f / 1000, v / 1000, f / v }'
}
one_file "every processor:"
if command -v taskset > /dev/null && taskset -c 0,1 true 2> /dev/null; then
  one_file "2 (taskset -c 0,1):" taskset -c 0,1
fi
