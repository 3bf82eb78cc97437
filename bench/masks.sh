#!/usr/bin/env bash
# Many masks over many files: times one whole run of mescomp2 per case over a folder of small
# generated scripts, with its peak memory, to show that the search grows with masks plus files,
# not with masks times files. Prints figures; checks nothing but that every run succeeded and
# processed each file once. Run by hand (not by CI); a case takes well under a second when the
# search is linear.
#
#   bash bench/masks.sh [BIN_DIR]          (default build/bin)
#
# Settings from the environment:
#   MASKS_FILES=10000   scripts in the folder      MASKS_MANY=10000   masks of the large cases
#   MASKS_SOME=1000     masks of the smaller case  MASKS_DIR=$TMPDIR  where the folder goes (/tmp)
#
# Cases (every mask names every file, or one file each, so every run processes each file once):
#   one mask '*.scr'                   the baseline: one listing, one sort, one pass
#   SOME / MANY masks '*.scr'          the same mask again and again
#   MANY masks '*.scr', './*.scr'      two spellings of one directory, in turn
#   MANY named masks                   one per file, as the shell's expansion gives them
#   MANY named masks in upper case     each found by its name with letters folded
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
files=${MASKS_FILES:-10000}
many=${MASKS_MANY:-10000}
some=${MASKS_SOME:-1000}
base=${MASKS_DIR:-${TMPDIR:-/tmp}}

for program in gen_scripts mescomp2; do
  if [ ! -x "$bin/$program" ]; then
    echo "masks.sh: $bin/$program is missing (build the tree first: make build)" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "masks.sh: /usr/bin/time is missing (Debian: apt-get install time)" >&2
  exit 1
fi

work=$(mktemp -d "$base/mes-masks.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/d"
"$bin/gen_scripts" "$work/d" "$files" 64
cd "$work/d"
mapfile -t names < <(printf '%s\n' *.scr)
upper=("${names[@]^^}")

# Runs mescomp2 with the given masks over the folder without outputs (so that every case writes
# the same new files), checks that it succeeded and processed every file once, and prints the
# elapsed seconds, the processor time in user mode (the search's; writing the outputs is mostly
# the system's) and the peak resident memory.
case_run() {
  local label=$1
  shift
  find . -maxdepth 1 -name '*.mes' -delete
  sync
  if ! /usr/bin/time -f '%e %U %M' -o "$work/time" "$bin/mescomp2" "$@" >"$work/out"; then
    echo "masks.sh: case '$label' failed:" >&2
    tail -2 "$work/out" >&2
    exit 1
  fi
  local lines
  lines=$(grep -c '^Processing ' "$work/out" || true)
  if [ "$lines" -ne "$files" ]; then
    echo "masks.sh: case '$label' processed $lines files, not $files" >&2
    exit 1
  fi
  local seconds user kib
  read -r seconds user kib <"$work/time"
  printf '%-44s %8s s %8s s user %9.1f MB\n' "$label" "$seconds" "$user" \
    "$(echo "$kib / 1024" | bc -l)"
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

echo "mescomp2 over $files scripts of 56 to 72 bytes in $work/d ($(nproc) processors)"
case_run "one mask '*.scr' (baseline)" '*.scr'
case_run "$some masks '*.scr'" "${some_stars[@]}"
case_run "$many masks '*.scr'" "${many_stars[@]}"
case_run "$many masks '*.scr' and './*.scr' in turn" "${two_ways[@]}"
case_run "${#names[@]} named masks" "${names[@]}"
case_run "${#upper[@]} named masks in upper case" "${upper[@]}"
