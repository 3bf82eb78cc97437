#!/usr/bin/env bash
# Runs every benchmark program of a build and prints its figures.
set -euo pipefail
bin=${1:-build/bin}
status=0
for b in "$bin"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.5 || status=1
  echo
done
exit $status
