#!/usr/bin/env bash
# The manual pages render without a single warning: mandoc's checks (-Tlint, warnings and worse)
# and groff's (-ww; groff says its warnings and still succeeds, so any message fails the page).
#
#   tests/man_page_check.sh PAGE...
#
# Exit code 77 (skipped) when neither mandoc nor groff is installed.
set -uo pipefail
if ! command -v mandoc >/dev/null && ! command -v groff >/dev/null; then
  echo "neither mandoc nor groff is installed (Debian: apt-get install mandoc groff)"
  exit 77
fi
status=0
for page in "$@"; do
  clean=1
  if command -v mandoc >/dev/null; then
    mandoc -Tlint -Wwarning "$page" || clean=0
  fi
  if command -v groff >/dev/null; then
    messages=$(groff -mandoc -ww -z "$page" 2>&1)
    if [ -n "$messages" ]; then
      printf '%s\n' "$messages"
      clean=0
    fi
  fi
  if [ "$clean" = 1 ]; then echo "ok: $page"; else echo "FAILED: $page"; status=1; fi
done
exit "$status"
