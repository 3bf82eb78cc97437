#!/usr/bin/env bash
# The speed goals in one run: every ratio that the goals name, each taken between figures of the
# same run, over a folder of generated scripts (half English-like text, half script-like binary).
# Prints figures and the goals beside them; checks nothing but that every run succeeded and wrote
# one output per input (a goal not met is printed, never an error).
#
#   bash bench/goals.sh [BIN_DIR]          (default build/bin)
#
# What it times, each figure the median of the repetitions, the programs in a rotating order:
# - on one core (taskset -c 0; the first of GOALS_CORES): mescomp2, mescomp and mescomp2 --best
#   against `lz4 -9 -m -q` over the same folder (lz4 from the system, Debian's package lz4);
# - on every processor, and on two (taskset -c 0,1; GOALS_CORES): each of the four tools against
#   a copy of the folder on one thread (copy_floor), first runs (every output new) and reruns
#   (every output there and replaced), and each tool's rerun against its own first run;
# - one file of 100,000 bytes packed by mescomp2 on every processor against `mescomp2 --version`
#   (the start-up), each process timed alone;
# - the slowest inputs per byte: random text over two and over four letters, packed on one core,
#   per byte against the folder;
# - peak resident memory (/usr/bin/time -f %M) over the folder, every processor and one.
#
# Settings from the environment:
#   GOALS_FILES=1000   scripts in the folder       GOALS_SIZE=30000   bytes per script, +-1/8
#   GOALS_REPS=5       repetitions (medians)       GOALS_STARTS=100   processes per start-up figure
#   GOALS_WORST=100    files of GOALS_SIZE bytes in each folder of random letters
#   GOALS_DIR=$TMPDIR  where the folders go (the file system under test; default /tmp)
#   GOALS_CORES=0,1    the two processors of the two-processor figures, the first also the one
#                      core (two runs of this script at once should each get their own)
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
files=${GOALS_FILES:-1000}
size=${GOALS_SIZE:-30000}
reps=${GOALS_REPS:-5}
starts=${GOALS_STARTS:-100}
worst=${GOALS_WORST:-100}
base=${GOALS_DIR:-${TMPDIR:-/tmp}}
processors=$(nproc)
cores=${GOALS_CORES:-0,1}
core=${cores%%,*}

for program in gen_scripts copy_floor mescomp2 mescomp mesexpand; do
  if [ ! -x "$bin/$program" ]; then
    echo "goals.sh: $bin/$program is missing (build the tree first: make build)" >&2
    exit 1
  fi
done
for tool in lz4 taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "goals.sh: $tool is missing (Debian: apt-get install lz4 util-linux)" >&2
    exit 1
  fi
done
if [[ ! $cores =~ ^[0-9]+,[0-9]+$ ]] || [ "$(taskset -c "$cores" nproc 2>/dev/null || echo 0)" != 2 ]; then
  echo "goals.sh: this process may not run on processors $cores (GOALS_CORES: two processors, as 0,1)" >&2
  exit 1
fi

work=$(mktemp -d "$base/mes-goals.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The inputs: the scripts, the MES files that mescomp2 makes of them for mesexpand, the random
# letters, and the one large file.
mkdir scr mes two four large
"$bin/gen_scripts" scr "$files" "$size"
cp scr/*.scr mes/
(cd mes && "$bin/mescomp2" >/dev/null && rm -f ./*.scr)
"$bin/gen_scripts" two "$worst" "$size" letters 2
"$bin/gen_scripts" four "$worst" "$size" letters 4
"$bin/gen_scripts" large 1 100000 exact
sync
bytes_of() { find "$1" -maxdepth 1 -type f -name '*.scr' -printf '%s\n' | awk '{s += $1} END {print s}'; }
folder_bytes=$(bytes_of scr)
worst_bytes=$(bytes_of two)

one="taskset -c $core"
two_cpus="taskset -c $cores"
# Every timed program: name | input folder | input ext | output ext | count of outputs | command.
# lz4 gets the names from the shell (its `-m` takes each as an input); the tools find them.
programs=(
  "copy|scr|scr|mes|$files|$bin/copy_floor scr mes"
  "mescomp2|scr|scr|mes|$files|$bin/mescomp2"
  "mescomp|scr|scr|mes|$files|$bin/mescomp"
  "best|scr|scr|mes|$files|$bin/mescomp2 --best"
  "mesexpand|mes|mes|scr|$files|$bin/mesexpand"
  "mescomp2.2|scr|scr|mes|$files|$two_cpus $bin/mescomp2"
  "mescomp.2|scr|scr|mes|$files|$two_cpus $bin/mescomp"
  "mesexpand.2|mes|mes|scr|$files|$two_cpus $bin/mesexpand"
  "lz4.1|scr|scr|lz4|$files|$one lz4 -9 -m -q -f *.scr"
  "mescomp2.1|scr|scr|mes|$files|$one $bin/mescomp2"
  "mescomp.1|scr|scr|mes|$files|$one $bin/mescomp"
  "best.1|scr|scr|mes|$files|$one $bin/mescomp2 --best"
  "mescomp2.two|two|scr|mes|$worst|$one $bin/mescomp2"
  "mescomp.two|two|scr|mes|$worst|$one $bin/mescomp"
  "mescomp2.four|four|scr|mes|$worst|$one $bin/mescomp2"
  "mescomp.four|four|scr|mes|$worst|$one $bin/mescomp"
)

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

# Runs a command (a string, split by the shell in the folder, so that *.scr expands there) with
# its standard output discarded, checks its exit code, and prints the microseconds it took.
timed_run() {
  local folder=$1 command=$2 start end
  cd "$folder"
  start=$(now_us)
  # shellcheck disable=SC2086
  if ! eval "$command" >/dev/null; then
    echo "goals.sh: '$command' failed in $folder" >&2
    exit 1
  fi
  end=$(now_us)
  cd "$work"
  echo $((end - start))
}

check_outputs() {
  local folder=$1 extension=$2 expected=$3 name=$4 count
  count=$(find "$folder" -maxdepth 1 -type f -name "*.$extension" | wc -l)
  if [ "$count" -ne "$expected" ]; then
    echo "goals.sh: $name wrote $count .$extension files, not $expected" >&2
    exit 1
  fi
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Each repetition runs every program in turn, rotating the order: a fresh copy of its folder,
# written back to disk (sync), the first run, the folder written back again, the rerun.
mkdir times
count=${#programs[@]}
for ((rep = 0; rep < reps; ++rep)); do
  for ((k = 0; k < count; ++k)); do
    IFS='|' read -r name from in_ext out_ext outputs command <<<"${programs[$(((k + rep) % count))]}"
    rm -rf run
    mkdir run
    cp "$from"/*."$in_ext" run/
    sync
    timed_run run "$command" >>"times/$name.first"
    check_outputs run "$out_ext" "$outputs" "$name"
    sync
    timed_run run "$command" >>"times/$name.rerun"
    check_outputs run "$out_ext" "$outputs" "$name"
  done
done
rm -rf run
declare -A first rerun
for entry in "${programs[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  first[$name]=$(median <"times/$name.first")
  rerun[$name]=$(median <"times/$name.rerun")
done

# One large file against the start-up, each process timed alone, alternating.
mkdir big
for ((i = 0; i < starts * reps; ++i)); do
  cp large/s0000.scr big/
  timed_run big "$bin/mescomp2 s0000.scr" >>times/large
  rm -f big/*
  timed_run big "$bin/mescomp2 --version" >>times/version
done
large_us=$(median <times/large)
version_us=$(median <times/version)

# Peak resident memory (KiB) of one first run over a folder; PIN, if set, holds it to processors.
peak_kib() {
  local from=$1 command=$2 pin=${3:-} kib largest=0
  for ((i = 0; i < 3; ++i)); do
    rm -rf run
    mkdir run
    cp "$from"/* run/
    local launch=()
    [ -n "$pin" ] && launch=(taskset -c "$pin")
    # shellcheck disable=SC2086
    kib=$(cd run && "${launch[@]}" /usr/bin/time -f '%M' $command 2>&1 >/dev/null | tail -n 1)
    ((kib > largest)) && largest=$kib
  done
  rm -rf run
  echo "$largest"
}
declare -A peak_all peak_one
if [ -x /usr/bin/time ]; then
  for entry in "mescomp2|scr|mescomp2" "mescomp|scr|mescomp" "best|scr|mescomp2 --best" \
    "mesexpand|mes|mesexpand"; do
    IFS='|' read -r name from command <<<"$entry"
    peak_all[$name]=$(peak_kib "$from" "$bin/$command")
    peak_one[$name]=$(peak_kib "$from" "$bin/$command" "$core")
  done
fi

ms() { awk -v u="$1" 'BEGIN {printf "%.1f ms", u / 1000}'; }
echo "Goals over $files scripts of about $size bytes in $base ($(df -T "$base" | awk 'NR == 2 {print $2}')),"
echo "medians of $reps, $processors processors, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-26s %-10s %12s %12s\n' program processors "first run" rerun
for entry in "${programs[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  case $name in
    *.1) on="1 (-c $core)" ;; *.2) on="2 (-c $cores)" ;; *.two | *.four) on="1 (-c $core)" ;;
    copy) on="1 thread" ;; *) on="all $processors" ;;
  esac
  label=${name%%.*}
  [ "$label" = best ] && label="mescomp2 --best"
  case $name in *.two) label="$label, 2 letters" ;; *.four) label="$label, 4 letters" ;; esac
  printf '%-26s %-10s %12s %12s\n' "$label" "$on" "$(ms "${first[$name]}")" "$(ms "${rerun[$name]}")"
done
echo "mescomp2 on one 100,000-byte file, every processor: $large_us us; mescomp2 --version: $version_us us"
echo "(each the median of $((starts * reps)) processes)"
echo

goal_row() {  # label, measured, goal, unit
  awk -v l="$1" -v m="$2" -v g="$3" -v u="$4" \
    'BEGIN {printf "%-58s %10s %10s  %s\n", l, sprintf("%.2f%s", m, u), "<= " g u, (m <= g) ? "met" : "not met"}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
printf '%-58s %10s %10s\n' goal measured goal
for goal in "mescomp2|0.5" "mescomp|0.6" "best|0.8"; do
  IFS='|' read -r name limit <<<"$goal"
  [ "$name" = best ] && label="mescomp2 --best" || label=$name
  goal_row "$label, one core, against lz4 -9 -m" "$(ratio "${first[$name.1]}" "${first[lz4.1]}")" "$limit" x
done
for goal in "mescomp2|1.0" "mescomp|1.2" "best|2.5" "mesexpand|0.6"; do
  IFS='|' read -r name limit <<<"$goal"
  [ "$name" = best ] && label="mescomp2 --best" || label=$name
  goal_row "$label, all $processors, first run, against the copy" "$(ratio "${first[$name]}" "${first[copy]}")" "$limit" x
  goal_row "$label, all $processors, rerun, against the copy" "$(ratio "${rerun[$name]}" "${rerun[copy]}")" "$limit" x
done
for goal in "mescomp2|4" "mescomp|5" "mesexpand|1.2"; do
  IFS='|' read -r name limit <<<"$goal"
  goal_row "$name, 2 (-c $cores), first run, against the copy" "$(ratio "${first[$name.2]}" "${first[copy]}")" "$limit" x
  goal_row "$name, 2 (-c $cores), rerun, against the copy" "$(ratio "${rerun[$name.2]}" "${rerun[copy]}")" "$limit" x
done
for name in mescomp2 mescomp best mesexpand; do
  [ "$name" = best ] && label="mescomp2 --best" || label=$name
  goal_row "$label, all $processors, rerun against first run" "$(ratio "${rerun[$name]}" "${first[$name]}")" 1.3 x
done
goal_row "one 100 KB file against --version, all $processors" "$(ratio "$large_us" "$version_us")" 2 x
for name in mescomp2 mescomp; do
  for letters in two four; do
    per_worst=$(awk -v t="${first[$name.$letters]}" -v b="$worst_bytes" 'BEGIN {print t / b}')
    per_folder=$(awk -v t="${first[$name.1]}" -v b="$folder_bytes" 'BEGIN {print t / b}')
    goal_row "$name, random text over $letters letters, per byte" "$(ratio "$per_worst" "$per_folder")" 10 x
  done
done
for name in mescomp2 mescomp best mesexpand; do
  [ -n "${peak_all[$name]:-}" ] || continue
  [ "$name" = best ] && label="mescomp2 --best" || label=$name
  goal_row "$label, peak memory, all $processors" "$(awk -v k="${peak_all[$name]}" 'BEGIN {print k / 1024}')" 32 " MiB"
  goal_row "$label, peak memory, 1 (-c $core)" "$(awk -v k="${peak_one[$name]}" 'BEGIN {print k / 1024}')" 4 " MiB"
done
