#!/usr/bin/env bash
# clang-tidy over every source in BUILD's compile database (default
# build-clang-strict, which the clang-strict preset makes).  Prints nothing
# and exits 0 when it has nothing to report; otherwise prints what it found,
# or the end of its log when it could not run, and exits 1.  run-clang-tidy
# also prints a count such as "96686 warnings generated." for each file:
# those are in the system's headers, which it leaves out, so only the
# "warning:" and "error:" lines count.
#
#   tools/clang_tidy.sh [BUILD]
set -euo pipefail

build=${1:-build-clang-strict}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -quiet 'src/|tests/|bench/' >"$log" 2>&1 || status=$?
if grep -E 'warning:|error:' "$log"; then
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log"
  echo "clang-tidy: run-clang-tidy exited with status $status" >&2
  exit 1
fi
