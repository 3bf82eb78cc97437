#!/usr/bin/env bash
# Whole batches: times the tools as whole processes over a folder of generated scripts, against a
# copy program on one thread (the floor), on every processor and pinned to two and to one, and
# measures their start-up and peak memory. Ends with a table of the speed and memory goals, each
# against its measured figure. Prints figures; checks nothing but that every run succeeded and
# wrote one output per input (a goal not met is printed, never an error).
#
#   bash bench/batch.sh [BIN_DIR]          (default build/bin; `make bench-batch` runs it)
#
# Settings from the environment:
#   BATCH_FILES=1000    scripts in the folder        BATCH_SIZE=30000   bytes per script, +-1/8
#   BATCH_REPS=5        repetitions (medians)        BATCH_STARTS=500   processes per start-up run
#   BATCH_DIR=$TMPDIR   where the folders go (the file system under test; default /tmp)
#   BATCH_LIST_SMALL=1000, BATCH_LIST_LARGE=10000   folders of tiny files for the memory growth
#   BATCH_THREADS="4 N" thread counts of the reference copies (N: the processors this script may
#                       run on, `nproc`); counts of 1 are left out
#   BATCH_PINNED="2 1"  processor counts to pin the tools to as well: 2 runs them under
#                       `taskset -c 0,1`, 1 under `taskset -c 0`; "" pins nothing. A count is
#                       skipped, with a note, where the processors 0 to count-1 are not all there
#   BATCH_PEAKS=3       runs per peak-memory figure (the largest is printed)
#
# Every repetition runs each program in turn, rotating the order: a fresh copy of the input folder
# is made and written back to disk (sync), the program runs over it (the first run: every output
# is new), the folder is written back again and the program runs once more over the same folder
# (the rerun: every output exists and is replaced). Each figure is the median of the repetitions,
# and each ratio is against the one-thread copy's median of the same kind in the same run.
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
files=${BATCH_FILES:-1000}
size=${BATCH_SIZE:-30000}
reps=${BATCH_REPS:-5}
starts=${BATCH_STARTS:-500}
base=${BATCH_DIR:-${TMPDIR:-/tmp}}
processors=$(nproc)
threads=${BATCH_THREADS:-4 $processors}
pinned=${BATCH_PINNED-2 1}
peaks=${BATCH_PEAKS:-3}

for program in gen_scripts copy_floor frame_copy mescomp2 mescomp mesexpand; do
  if [ ! -x "$bin/$program" ]; then
    echo "batch.sh: $bin/$program is missing (build the benchmarks first: make build-bench)" >&2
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

# The processor sets to pin the tools to: "count|cpu list". A count whose processors are not all
# there is noted and left out.
pins=()
notes=()
for count in $pinned; do
  list=$(seq -s, 0 $((count - 1)))
  [ "$count" -gt 2 ] && span="0 to $((count - 1))" || span=$list
  if ! command -v taskset >/dev/null; then
    notes+=("on $count processor(s): skipped, taskset is missing (Debian: util-linux)")
  elif [ "$(taskset -c "$list" nproc 2>/dev/null || echo 0)" != "$count" ]; then
    notes+=("on $count processor(s): skipped, this process may not run on all of processors $span")
  else
    pins+=("$count|$list")
  fi
done

# The tools as the goals name them: name | label | input folder | command after the binary's path.
tools=(
  "mesexpand|mesexpand|mes|mesexpand"
  "mescomp2|mescomp2|scr|mescomp2"
  "mescomp|mescomp|scr|mescomp"
  "best|mescomp2 --best|scr|mescomp2 --best"
)

# Every timed program: name | label | processors | input folder | input ext | output ext | command
programs=("copy|copy|1 thread|scr|scr|mes|$bin/copy_floor scr mes")
declare -A seen=([1]=1)
for count in $threads; do
  [ -n "${seen[$count]:-}" ] && continue
  seen[$count]=1
  programs+=("copy.$count|copy|$count threads|scr|scr|mes|$bin/copy_floor scr mes $count")
done
programs+=("frame|frame|all $processors|scr|scr|mes|$bin/frame_copy")
for entry in "${tools[@]}"; do
  IFS='|' read -r name label from command <<<"$entry"
  [ "$from" = mes ] && exts="mes|scr" || exts="scr|mes"
  programs+=("$name|$label|all $processors|$from|$exts|$bin/$command")
done
for pin in "${pins[@]}"; do
  IFS='|' read -r count list <<<"$pin"
  for entry in "${tools[@]}"; do
    IFS='|' read -r name label from command <<<"$entry"
    [ "$from" = mes ] && exts="mes|scr" || exts="scr|mes"
    programs+=("$name.$count|$label|$count (-c $list)|$from|$exts|taskset -c $list $bin/$command")
  done
done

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
    IFS='|' read -r name _ _ from in_ext out_ext command <<<"${programs[$(((k + rep) % count))]}"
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

echo "Whole batches: $files scripts of about $size bytes in $base ($(df -T "$base" | awk 'NR == 2 {print $2}')), medians of $reps,"
echo "$processors processors, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A first rerun
for entry in "${programs[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  first[$name]=$(median <"$work/times/$name.first")
  rerun[$name]=$(median <"$work/times/$name.rerun")
done
printf '%-16s %-12s %12s %8s %12s %8s %10s\n' program processors "first run" ratio rerun ratio "rerun/1st"
for entry in "${programs[@]}"; do
  IFS='|' read -r name label on _ <<<"$entry"
  awk -v n="$label" -v p="$on" -v f="${first[$name]}" -v r="${rerun[$name]}" \
    -v ff="${first[copy]}" -v fr="${rerun[copy]}" \
    'BEGIN {printf "%-16s %-12s %9.1f ms %7.2fx %9.1f ms %7.2fx %9.2fx\n", n, p, f / 1000, f / ff, r / 1000, r / fr, r / f}'
done
echo "(each run against the one-thread copy's run of the same kind: a first run against the copy"
echo "to new names, a rerun against the copy over the existing names; 'frame' is the tools' frame"
echo "with a coder that only copies; the copies on several threads are the reference of what the"
echo "disk and the page cache give to work in parallel)"
for note in "${notes[@]}"; do echo "$note"; done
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

# Peak resident memory (KiB, /usr/bin/time -f %M) of one run of a command over the first n files
# of a folder, into new outputs. PIN, if set, is a taskset processor list that the run (and the
# time program that starts it) is held to.
peak_kib() {
  local from=$1 in_ext=$2 n=$3 command=$4 pin=${5:-}
  local run="$work/run" kib
  rm -rf "$run"
  mkdir "$run"
  find "$work/$from" -maxdepth 1 -type f -name "*.$in_ext" | sort | head -n "$n" | xargs cp -t "$run"
  local launch=()
  [ -n "$pin" ] && launch=(taskset -c "$pin")
  # shellcheck disable=SC2086
  kib=$(cd "$run" && "${launch[@]}" /usr/bin/time -f '%M' $command 2>&1 >/dev/null | tail -n 1)
  rm -rf "$run"
  echo "$kib"
}

# The largest of BATCH_PEAKS runs of peak_kib.
peak_max() {
  local largest=0 kib
  for ((i = 0; i < peaks; ++i)); do
    kib=$(peak_kib "$@")
    ((kib > largest)) && largest=$kib
  done
  echo "$largest"
}

declare -A peak_all peak_one
one_pin=
for pin in "${pins[@]}"; do
  IFS='|' read -r count list <<<"$pin"
  [ "$count" = 1 ] && one_pin=$list
done
if [ ! -x /usr/bin/time ]; then
  echo "Peak memory: skipped, /usr/bin/time is missing (Debian: apt-get install time)"
  echo
else
  # Each tool over the whole folder with every processor and held to one, against the goals.
  echo "Peak memory (maximum resident set, /usr/bin/time -f %M, the largest of $peaks runs) at $files files"
  printf '%-16s %16s %7s %18s %7s\n' program "all $processors" goal "one (-c 0)" goal
  for entry in "${tools[@]}"; do
    IFS='|' read -r name label from command <<<"$entry"
    [ "$from" = mes ] && in_ext=mes || in_ext=scr
    peak_all[$name]=$(peak_max "$from" "$in_ext" "$files" "$bin/$command")
    if [ -n "$one_pin" ]; then
      peak_one[$name]=$(peak_max "$from" "$in_ext" "$files" "$bin/$command" "$one_pin")
      one=$(awk -v k="${peak_one[$name]}" 'BEGIN {printf "%8.2f MiB", k / 1024}')
    else
      one="skipped"
    fi
    awk -v n="$label" -v a="${peak_all[$name]}" -v o="$one" \
      'BEGIN {printf "%-16s %12.2f MiB %7s %18s %7s\n", n, a / 1024, "32 MiB", o, "4 MiB"}'
  done
  [ -z "$one_pin" ] && echo "(on one processor: skipped, see the note above)"
  echo

  # Its growth per listed file between folders of BATCH_LIST_SMALL and BATCH_LIST_LARGE files of
  # 64 bytes (large counts, so that the figure stands above the noise of the resident-set
  # counters).
  list_small=${BATCH_LIST_SMALL:-1000}
  list_large=${BATCH_LIST_LARGE:-10000}
  mkdir "$work/tiny.scr" "$work/tiny.mes"
  "$bin/gen_scripts" "$work/tiny.scr" "$list_large" 64
  cp "$work"/tiny.scr/*.scr "$work/tiny.mes/"
  (cd "$work/tiny.mes" && "$bin/copy_floor" scr mes && rm -f ./*.scr)
  echo "Peak memory (maximum resident set, /usr/bin/time -f %M) at $files files, and its growth per"
  echo "listed file from $list_small to $list_large files of 64 bytes"
  printf '%-10s %10s %14s\n' program "$files files" "per file"
  for entry in "${programs[@]}"; do
    IFS='|' read -r name _ _ from in_ext _ command <<<"$entry"
    case $name in copy | frame | mescomp2 | mescomp | mesexpand) ;; *) continue ;; esac
    full=$(peak_kib "$from" "$in_ext" "$files" "$command")
    small=$(peak_kib "tiny.$in_ext" "$in_ext" "$list_small" "$command")
    large=$(peak_kib "tiny.$in_ext" "$in_ext" "$list_large" "$command")
    awk -v n="$name" -v f="$full" -v s="$small" -v l="$large" -v ns="$list_small" -v nl="$list_large" \
      'BEGIN {printf "%-10s %6.2f MiB %8.3f KiB\n", n, f / 1024, (l - s) / (nl - ns)}'
  done
  echo
fi

# The goals, each against its figure from above.
goal_row() {  # label, run, measured, goal, unit ("x" or " MiB")
  if [ -z "$3" ]; then
    printf '%-34s %-6s %12s %10s  %s\n' "$1" "$2" "-" "<= $4$5" "skipped"
    return
  fi
  awk -v l="$1" -v k="$2" -v m="$3" -v g="$4" -v u="$5" \
    'BEGIN {printf "%-34s %-6s %12s %10s  %s\n", l, k, sprintf("%.2f%s", m, u), "<= " g u, (m <= g) ? "met" : "not met"}'
}
ratio_of() {  # name, kind: the median against the copy's, or nothing where it did not run
  local -n medians=$2
  [ -n "${medians[$1]:-}" ] || return 0
  awk -v m="${medians[$1]}" -v c="${medians[copy]}" 'BEGIN {printf "%.4f", m / c}'
}
mib_of() {  # name, table
  local -n table=$2
  [ -n "${table[$1]:-}" ] || return 0
  awk -v k="${table[$1]}" 'BEGIN {printf "%.4f", k / 1024}'
}
echo "Goals: speed as a ratio to the one-thread copy of the same files in this run (first runs"
echo "and reruns), peak memory of a first run"
printf '%-34s %-6s %12s %10s  %s\n' goal run measured goal ""
for goal in "mesexpand|0.6" "mescomp2|1.0" "mescomp|1.2" "best|2.5"; do
  IFS='|' read -r name limit <<<"$goal"
  [ "$name" = best ] && label="mescomp2 --best" || label=$name
  goal_row "$label, all $processors" first "$(ratio_of "$name" first)" "$limit" x
  goal_row "$label, all $processors" rerun "$(ratio_of "$name" rerun)" "$limit" x
done
for goal in "mesexpand|1.2" "mescomp2|4" "mescomp|5"; do
  IFS='|' read -r name limit <<<"$goal"
  goal_row "$name, 2 (-c 0,1)" first "$(ratio_of "$name.2" first)" "$limit" x
  goal_row "$name, 2 (-c 0,1)" rerun "$(ratio_of "$name.2" rerun)" "$limit" x
done
for entry in "${tools[@]}"; do
  IFS='|' read -r name label _ <<<"$entry"
  goal_row "$label, memory, all $processors" peak "$(mib_of "$name" peak_all)" 32 " MiB"
done
for entry in "${tools[@]}"; do
  IFS='|' read -r name label _ <<<"$entry"
  goal_row "$label, memory, 1 (-c 0)" peak "$(mib_of "$name" peak_one)" 4 " MiB"
done
