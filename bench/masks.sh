#!/usr/bin/env bash
# Many masks over many files: times one whole run of mescomp2 per case over a folder of small
# generated scripts, with its peak memory, to show that the search grows with masks plus files,
# not with masks times files. Given a second build (an older program), every case runs on both in
# turn, the older one first, so that the two stand side by side from one run of this script.
# Prints figures; checks nothing but that every run succeeded and processed each file once. Run by
# hand (not by CI); a case takes well under a second when the search is linear.
#
#   bash bench/masks.sh [BIN_DIR [OLD_BIN_DIR]]     (default build/bin, no older build)
#
# Settings from the environment:
#   MASKS_FILES=10000   scripts in the folder      MASKS_MANY=10000   masks of the large cases
#   MASKS_SOME=1000     masks of the smaller case  MASKS_DIR=$TMPDIR  where the folder goes (/tmp)
#   MASKS_LIMIT=120     seconds after which a run of the older program is stopped (SIGTERM); its
#                       figures are then marked '>' (at least that long; the memory it had then)
#
# Cases (every mask names every file, or one file each, so every run processes each file once):
#   one mask '*.scr'                   the baseline: one listing, one sort, one pass
#   SOME / MANY masks '*.scr'          the same mask again and again
#   MANY masks '*.scr', './*.scr'      two spellings of one directory, in turn
#   MANY named masks                   one per file, as the shell's expansion gives them
#   MANY named masks in upper case     each found by its name with letters folded
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
old_bin=""
if [ -n "${2:-}" ]; then old_bin=$(cd "$2" && pwd); fi
files=${MASKS_FILES:-10000}
many=${MASKS_MANY:-10000}
some=${MASKS_SOME:-1000}
base=${MASKS_DIR:-${TMPDIR:-/tmp}}
limit=${MASKS_LIMIT:-120}

for program in "$bin/gen_scripts" "$bin/mescomp2" ${old_bin:+"$old_bin/mescomp2"}; do
  if [ ! -x "$program" ]; then
    echo "masks.sh: $program is missing (build the tree first: make build)" >&2
    exit 1
  fi
done
for program in /usr/bin/time timeout bc; do
  if ! command -v "$program" >/dev/null; then
    echo "masks.sh: $program is missing (Debian: apt-get install time coreutils bc)" >&2
    exit 1
  fi
done

work=$(mktemp -d "$base/mes-masks.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/d"
"$bin/gen_scripts" "$work/d" "$files" 64
cd "$work/d"
# Names that share a long beginning, as a game's scripts often do, so that comparing two of them
# costs what it costs in such a folder.
perl -e 'for (glob "s*.scr") { rename $_, "chapter-one-scene-$_" or die "$_: $!\n" }'
mapfile -t names < <(printf '%s\n' *.scr)
upper=("${names[@]^^}")

# One run of PROGRAM with the given masks over the folder without outputs (so that every run
# writes the same new files), stopped after `limit` seconds when LIMITED is 1. Checks that a run
# that was not stopped succeeded and processed every file once, and prints its elapsed seconds,
# its processor time in user mode (the search's; writing the outputs is mostly the system's) and
# its peak resident memory, from /usr/bin/time -v.
one_run() {
  local program=$1 limited=$2 label=$3
  shift 3
  find . -maxdepth 1 -name '*.mes' -delete
  sync
  local status=0
  if [ "$limited" = 1 ]; then
    /usr/bin/time -v -o "$work/time" timeout --foreground "$limit" "$program" "$@" >"$work/out" || status=$?
  else
    /usr/bin/time -v -o "$work/time" "$program" "$@" >"$work/out" || status=$?
  fi
  local mark=""
  if [ "$limited" = 1 ] && [ "$status" -eq 124 ]; then
    mark=">"
  elif [ "$status" -ne 0 ]; then
    echo "masks.sh: case '$label' failed ($program, exit code $status):" >&2
    tail -2 "$work/out" >&2
    exit 1
  else
    local lines
    lines=$(grep -c '^Processing ' "$work/out" || true)
    if [ "$lines" -ne "$files" ]; then
      echo "masks.sh: case '$label' processed $lines files, not $files ($program)" >&2
      exit 1
    fi
  fi
  local elapsed user kib seconds
  elapsed=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  user=$(sed -n 's/^\tUser time (seconds): //p' "$work/time")
  kib=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time")
  # h:mm:ss or m:ss.ss into seconds
  seconds=$(echo "$elapsed" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
  printf '%1s%8.2f s %8.2f s user %8.1f MB' "$mark" "$seconds" "$user" \
    "$(echo "$kib / 1024" | bc -l)"
}

case_run() {
  local label=$1
  shift
  printf '%-42s' "$label"
  if [ -n "$old_bin" ]; then
    one_run "$old_bin/mescomp2" 1 "$label" "$@"
    printf '   |'
  fi
  one_run "$bin/mescomp2" 0 "$label" "$@"
  printf '\n'
}

repeat() {  # repeat N WORD...: the words, N times in turn
  local n=$1 i
  shift
  for ((i = 0; i < n; i += $#)); do
    printf '%s\n' "$@"
  done | head -n "$n"
}

mapfile -t some_stars < <(repeat "$some" '*.scr')
mapfile -t many_stars < <(repeat "$many" '*.scr')
mapfile -t two_ways < <(repeat "$many" '*.scr' './*.scr')

echo "mescomp2 over $files scripts of 56 to 72 bytes (chapter-one-scene-sNNNN.scr) in $work/d" \
  "($(nproc) processors)"
if [ -n "$old_bin" ]; then
  echo "older program: $old_bin/mescomp2 (stopped after $limit s)"
  echo "this program:  $bin/mescomp2"
  printf '%-42s%-39s   | %s\n' "" " older program" " this program"
fi
case_run "one mask '*.scr' (baseline)" '*.scr'
case_run "$some masks '*.scr'" "${some_stars[@]}"
case_run "$many masks '*.scr'" "${many_stars[@]}"
case_run "$many masks '*.scr' and './*.scr' in turn" "${two_ways[@]}"
case_run "${#names[@]} named masks" "${names[@]}"
case_run "${#upper[@]} named masks in upper case" "${upper[@]}"
