#!/usr/bin/env bash
# Runs the three tools on the sample folder, in a scratch copy: unpacks the sample MES files (short
# streams whose scripts are known byte by byte), then packs the sample scripts with each packer (and
# mescomp2 --best) and unpacks them again, checking that every byte comes back.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== mesexpand on the sample MES files"
mkdir "$work/mes" && cp "$here"/mes/*.mes "$work/mes/"
(cd "$work/mes" && "$bin/mesexpand" | tr -d '\r')
for f in "$work"/mes/*.scr; do
  printf '%-16s %s\n' "$(basename "$f")" "$(od -An -c "$f" | tr -s ' ' | tr -d '\n')"
done

status=0
for packer in mescomp2 "mescomp2 --best" mescomp; do
  echo
  echo "== $packer, then mesexpand, on the sample scripts"
  rm -rf "$work/scripts" && mkdir "$work/scripts" && cp "$here"/scripts/*.scr "$work/scripts/"
  read -r program option <<<"$packer"
  (cd "$work/scripts" && "$bin/$program" ${option:+"$option"} | tr -d '\r' && rm ./*.scr &&
    "$bin/mesexpand" | tr -d '\r')
  for f in "$here"/scripts/*.scr; do
    name=$(basename "$f")
    packed=$(stat -c %s "$work/scripts/${name%.scr}.mes")
    if cmp -s "$f" "$work/scripts/$name"; then
      printf '%-14s %6d bytes -> %6d bytes packed, unpacked identical\n' "$name" "$(stat -c %s "$f")" "$packed"
    else
      printf '%-14s DIFFERS after the round trip\n' "$name"
      status=1
    fi
  done
  case $packer in
    mescomp2)
      echo "(mescomp2 writes the bytes of the game's own packer, which looks further back than"
      echo " the last two bytes only from a file's 4097th byte on: scripts under 4 KB mostly come"
      echo " out larger. mescomp2 --best packs them to the smallest stream instead.)"
      ;;
  esac
done
exit $status
