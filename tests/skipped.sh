#!/usr/bin/env bash
# Says why each test that CTest skipped was skipped: CTest lists the names alone, and a reader of
# `make check` should not have to wonder whether a skipped case hides a fault. The reason is the
# message the case gave GTEST_SKIP(), read from CTest's logs of the runs.
#
#   tests/skipped.sh LOG...     (BUILD/Testing/Temporary/LastTest*.log)
set -euo pipefail
awk '
  / Test: / { name = $NF; reason = ""; next }
  /: Skipped$/ { reading = 1; next }
  reading && /^\[  SKIPPED \]/ { reading = 0; next }
  reading { reason = reason == "" ? $0 : reason " " $0; next }
  /^Skip regular expression found/ {
    reasons[++count] = "  " name ": " (reason == "" ? "no reason given" : reason)
  }
  END {
    if (count == 0) exit
    print count " test" (count == 1 ? " was" : "s were") " skipped here:"
    for (i = 1; i <= count; ++i) print reasons[i]
  }
' "$@"
