#!/usr/bin/env bash
# The C# binding (csharp/Mes.cs) under Mono against the built libmes.so.1: csharp/MesTest.cs
# compiled with it, then run over a corpus that the built programs packed (the sample scripts and
# a few made here), with the order in which each program took the files.
#
#   tests/csharp_check.sh BUILD
set -euo pipefail
build=$(realpath "${1:?build directory}")
source=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d /tmp/mes-csharp-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

mcs -warnaserror -out:"$scratch/MesTest.exe" "$source/csharp/Mes.cs" "$source/csharp/MesTest.cs"

scripts=$scratch/scripts
mkdir -p "$scripts"
cp "$source"/examples/scripts/*.scr "$scripts/"
cp "$source/examples/scripts/intro.scr" "$scripts/intro.r.scr"
: >"$scripts/empty.scr"
seq 1 4000 >"$scripts/Numbers.scr"
printf 'the ring carries over\n%.0s' $(seq 700) >"$scripts/repeat.scr"
head -c 30000 /dev/zero >"$scripts/zeros.scr"
printf 'caf\xc3\xa9 \xe8\xa1\xa8\n' >"$scripts/$(printf '\xc3\xa9t\xc3\xa9.scr')"

for kind in second best first; do
  folder=$scratch/corpus/$kind
  mkdir -p "$folder"
  cp "$scripts"/*.scr "$folder/"
  case $kind in
    second) program=(mescomp2) ;;
    best) program=(mescomp2 --best) ;;
    first) program=(mescomp) ;;
  esac
  (cd "$folder" && "$build/bin/${program[0]}" "${program[@]:1}" >"$scratch/$kind.log")
  sed -n 's/^Processing //p' "$scratch/$kind.log" >"$folder/order.txt"
done

LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} mono "$scratch/MesTest.exe" \
  "$scratch/corpus"
