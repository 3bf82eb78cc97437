#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (-fsanitize=fuzzer,address,undefined) and runs them all at once, each from its seed corpus in
# fuzz/corpus/NAME, for a bounded time. Fails when any target finds a crash, a leak, a sanitizer
# report, a mismatch (the targets abort on one) or an input that runs too long; the input that did
# it is saved as BUILD_FUZZ/findings/NAME-crash-... (or leak-, timeout-, oom-).
#
#   fuzz/run.sh [SECONDS]
#
# SECONDS per target (default MES_FUZZ_SECONDS, else 60 on a machine of 15 or more cores and less
# in proportion on smaller ones, at least 10): the targets run in parallel, one process each, so
# the whole run takes about SECONDS plus the build. CXX (default clang++-14) and BUILD_FUZZ
# (default build-fuzz) choose the compiler and the build directory, JOBS (as for make; default
# the number of processors) the build's parallel jobs; new inputs that the fuzzer finds go to
# BUILD_FUZZ/corpus/NAME, never into the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc 2>/dev/null || echo 2)
default_seconds=$(( 60 * (cores < 15 ? cores : 15) / 15 ))
[ "$default_seconds" -ge 10 ] || default_seconds=10
seconds=${1:-${MES_FUZZ_SECONDS:-$default_seconds}}
build=${BUILD_FUZZ:-build-fuzz}
export CXX=${CXX:-clang++-14}
export CC=${CC:-clang-14}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMES_LIBFUZZER=ON -DMES_SANITIZE=ON \
    -DMES_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "${JOBS:-$cores}" --target fuzz_targets

# The longest input each target is given: long enough for the window search (from byte 4097 on)
# and for runs of several files, short enough that the reference scans stay fast.
max_len() {
  case "$1" in
    second_generation_fuzz | first_generation_fuzz | second_generation_best_fuzz) echo 9000 ;;
    *) echo 20000 ;;
  esac
}

rm -rf "$build/findings" "$build/logs"  # each run reports only what it found itself
mkdir -p "$build/findings" "$build/logs"
names=()
pids=()
for target in "$build"/bin/*_fuzz; do
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "$name: no seed corpus in $seeds" >&2; exit 1; }
  mkdir -p "$build/corpus/$name"
  "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$(max_len "$name")" \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$build/corpus/$name" "$seeds" >"$build/logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets in $build/bin" >&2; exit 1; }
echo "fuzzing ${names[*]} for $seconds s each, in parallel"

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "$name: passed, ${runs:-?} inputs"
  else
    status=1
    echo "$name: FAILED (log $build/logs/$name.log)"
    tail -n 40 "$build/logs/$name.log"
    ls "$build/findings/$name-"* 2>/dev/null || true
  fi
done
exit $status
