#!/usr/bin/env bash
# Whole batches: times the tools as whole processes over a folder of generated scripts, against a
# copy program (the floor), and measures their start-up and peak memory. Prints figures; checks
# nothing but that every run succeeded and wrote one output per input.
#
#   bash bench/batch.sh [BIN_DIR]          (default build/bin; `make bench-batch` runs it)
#
# Settings from the environment:
#   BATCH_FILES=1000    scripts in the folder        BATCH_SIZE=30000   bytes per script, +-1/8
#   BATCH_REPS=7        repetitions (medians)        BATCH_STARTS=500   processes per start-up run
#   BATCH_DIR=$TMPDIR   where the folders go (the file system under test; default /tmp)
#   BATCH_LIST_SMALL=1000, BATCH_LIST_LARGE=10000   folders of tiny files for the memory growth
#
# Every repetition runs each program in turn, rotating the order: a fresh copy of the input folder
# is made and written back to disk (sync), the program runs over it (the first run: every output
# is new), the folder is written back again and the program runs once more over the same folder
# (the rerun: every output exists and is replaced). Each figure is the median of the repetitions.
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
files=${BATCH_FILES:-1000}
size=${BATCH_SIZE:-30000}
reps=${BATCH_REPS:-7}
starts=${BATCH_STARTS:-500}
base=${BATCH_DIR:-${TMPDIR:-/tmp}}

for program in gen_scripts copy_floor frame_copy mescomp2 mescomp mesexpand; do
  if [ ! -x "$bin/$program" ]; then
    echo "batch.sh: $bin/$program is missing (build the tree first: make build)" >&2
    exit 1
  fi
done

work=$(mktemp -d "$base/mes-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The inputs: scripts, and the MES files that mescomp2 makes of them for mesexpand.
mkdir "$work/scr" "$work/mes"
"$bin/gen_scripts" "$work/scr" "$files" "$size"
cp "$work"/scr/*.scr "$work/mes/"
(cd "$work/mes" && "$bin/mescomp2" >/dev/null && rm -f ./*.scr)
sync

# name | input folder | input extension | output extension | command
programs=(
  "copy|scr|scr|mes|$bin/copy_floor scr mes"
  "frame|scr|scr|mes|$bin/frame_copy"
  "mescomp2|scr|scr|mes|$bin/mescomp2"
  "mescomp|scr|scr|mes|$bin/mescomp"
  "mesexpand|mes|mes|scr|$bin/mesexpand"
)

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

# Runs a command in a folder with standard output redirected, checks its exit code, and prints
# the microseconds it took.
timed_run() {
  local folder=$1
  shift
  local start end
  cd "$folder"
  start=$(now_us)
  if ! "$@" >/dev/null; then
    echo "batch.sh: '$*' failed in $folder" >&2
    exit 1
  fi
  end=$(now_us)
  cd "$work"
  echo $((end - start))
}

check_outputs() {
  local folder=$1 extension=$2 name=$3
  local count
  count=$(find "$folder" -maxdepth 1 -type f -name "*.$extension" | wc -l)
  if [ "$count" -ne "$files" ]; then
    echo "batch.sh: $name wrote $count .$extension files, not $files" >&2
    exit 1
  fi
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

mkdir "$work/times"
count=${#programs[@]}
for ((rep = 0; rep < reps; ++rep)); do
  for ((k = 0; k < count; ++k)); do
    IFS='|' read -r name from in_ext out_ext command <<<"${programs[$(((k + rep) % count))]}"
    run="$work/run"
    rm -rf "$run"
    mkdir "$run"
    cp "$work/$from"/*."$in_ext" "$run/"
    sync
    # shellcheck disable=SC2086
    timed_run "$run" $command >>"$work/times/$name.first"
    check_outputs "$run" "$out_ext" "$name"
    sync
    # shellcheck disable=SC2086
    timed_run "$run" $command >>"$work/times/$name.rerun"
    check_outputs "$run" "$out_ext" "$name"
  done
done
rm -rf "$work/run"

echo "Whole batches: $files scripts of about $size bytes in $base ($(df -T "$base" | awk 'NR == 2 {print $2}')), medians of $reps"
floor_first=$(median <"$work/times/copy.first")
floor_rerun=$(median <"$work/times/copy.rerun")
printf '%-10s %12s %8s %12s %8s %10s\n' program "first run" ratio rerun ratio "rerun/1st"
for entry in "${programs[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  first=$(median <"$work/times/$name.first")
  rerun=$(median <"$work/times/$name.rerun")
  awk -v n="$name" -v f="$first" -v r="$rerun" -v ff="$floor_first" -v fr="$floor_rerun" \
    'BEGIN {printf "%-10s %9.1f ms %7.2fx %9.1f ms %7.2fx %9.2fx\n", n, f / 1000, f / ff, r / 1000, r / fr, r / f}'
done
echo "(each run against the copy's run of the same kind: a first run against the copy to new names,"
echo "a rerun against the copy over the existing names; 'frame' is the tools' frame with a coder"
echo "that only copies)"
echo

# Start-up: many runs of `--version` against as many runs of /bin/true, alternating.
for ((rep = 0; rep < reps; ++rep)); do
  for name in true mescomp2 mescomp mesexpand; do
    if [ "$name" = true ]; then
      exe=(/bin/true)
    else
      exe=("$bin/$name" --version)
    fi
    start=$(now_us)
    for ((i = 0; i < starts; ++i)); do "${exe[@]}" >/dev/null; done
    end=$(now_us)
    echo $(((end - start) / starts)) >>"$work/times/start.$name"
  done
done
echo "Start-up: $starts processes per run, microseconds per process, medians of $reps"
true_us=$(median <"$work/times/start.true")
for name in true mescomp2 mescomp mesexpand; do
  us=$(median <"$work/times/start.$name")
  label=$name
  [ "$name" = true ] && label=/bin/true || label="$name --version"
  awk -v n="$label" -v u="$us" -v t="$true_us" 'BEGIN {printf "%-20s %6d us %6.2fx\n", n, u, u / t}'
done
echo

# Peak resident memory over the whole folder, and its growth per listed file between folders of
# BATCH_LIST_SMALL and BATCH_LIST_LARGE files of 64 bytes (large counts, so that the figure stands
# above the noise of the resident-set counters).
if [ ! -x /usr/bin/time ]; then
  echo "Peak memory: /usr/bin/time is missing (Debian: apt-get install time)"
  exit 0
fi
list_small=${BATCH_LIST_SMALL:-1000}
list_large=${BATCH_LIST_LARGE:-10000}
mkdir "$work/tiny.scr" "$work/tiny.mes"
"$bin/gen_scripts" "$work/tiny.scr" "$list_large" 64
cp "$work"/tiny.scr/*.scr "$work/tiny.mes/"
(cd "$work/tiny.mes" && "$bin/copy_floor" scr mes && rm -f ./*.scr)

peak_kib() {
  local from=$1 in_ext=$2 n=$3 command=$4
  local run="$work/run" kib
  rm -rf "$run"
  mkdir "$run"
  find "$work/$from" -maxdepth 1 -type f -name "*.$in_ext" | sort | head -n "$n" | xargs cp -t "$run"
  # shellcheck disable=SC2086
  kib=$(cd "$run" && /usr/bin/time -f '%M' $command 2>&1 >/dev/null | tail -n 1)
  rm -rf "$run"
  echo "$kib"
}
echo "Peak memory (maximum resident set, /usr/bin/time -f %M) at $files files, and its growth per"
echo "listed file from $list_small to $list_large files of 64 bytes"
printf '%-10s %10s %14s\n' program "$files files" "per file"
for entry in "${programs[@]}"; do
  IFS='|' read -r name from in_ext _ command <<<"$entry"
  full=$(peak_kib "$from" "$in_ext" "$files" "$command")
  small=$(peak_kib "tiny.$in_ext" "$in_ext" "$list_small" "$command")
  large=$(peak_kib "tiny.$in_ext" "$in_ext" "$list_large" "$command")
  awk -v n="$name" -v f="$full" -v s="$small" -v l="$large" -v ns="$list_small" -v nl="$list_large" \
    'BEGIN {printf "%-10s %6.2f MiB %8.3f KiB\n", n, f / 1024, (l - s) / (nl - ns)}'
done
