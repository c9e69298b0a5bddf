#!/usr/bin/env bash
# Huge inputs end with the right output and status in bounded memory:
# 64 MiB of white space before the 0, a 64 MiB token of digits, and a 64 MiB
# token of junk.  Each run's peak resident memory may exceed the peak of a
# run on a lone 0, which is mostly the loader's and the runtime's, by no
# more than 1 MiB.  Prints the peaks.
#
#   tests/huge_inputs.sh [PROGRAM]      (default: build/numecho)
#
# NUMECHO_TIME is GNU time, /usr/bin/time unless set.
set -euo pipefail

program=${1:-build/numecho}
time_program=${NUMECHO_TIME:-/usr/bin/time}
growth_kib=1024
size=$((64 * 1024 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A run on a 0, split after the greeting's prompt, where a rejected entry's
# fresh prompt goes.
zero_run=$(<"$(dirname "$0")/zero-run.txt")
greeting=${zero_run%%C:*}C:
rest=${zero_run#*C:}
range='from -2147483648 to 2147483647'

printf '0' >"$work/zero"
"$time_program" -f '%M' -o "$work/peak" "$program" <"$work/zero" >/dev/null
base_kib=$(tail -n 1 "$work/peak")
limit_kib=$((base_kib + growth_kib))
printf '%-12s         peak resident %5s KiB\n' 'a lone 0' "$base_kib"

failed=0
# check NAME BYTE REPROMPT MESSAGE: NAME's input is BYTE repeated, then " 0";
# REPROMPT is what stands between the greeting and the echo of the 0, and
# MESSAGE the one line expected on standard error, if any.
check() {
  local name=$1 byte=$2 reprompt=$3 message=$4 input="$work/$1" status=0 peak verdict=ok
  head -c "$size" /dev/zero | tr '\0' "$byte" >"$input"
  printf ' 0' >>"$input"
  "$time_program" -f '%M' -o "$work/peak" "$program" <"$input" >"$work/out" 2>"$work/err" || status=$?
  peak=$(tail -n 1 "$work/peak")
  printf '%s%s%s\n' "$greeting" "$reprompt" "$rest" >"$work/want-out"
  if [ -n "$message" ]; then printf '%s\n' "$message" >"$work/want-err"; else : >"$work/want-err"; fi
  if [ "$status" -ne 0 ]; then verdict="exit status $status"; fi
  if ! cmp -s "$work/out" "$work/want-out"; then verdict="wrong standard output"; fi
  if ! cmp -s "$work/err" "$work/want-err"; then verdict="wrong standard error"; fi
  if [ "$peak" -gt "$limit_kib" ]; then verdict="peak over $limit_kib KiB"; fi
  printf '%-12s 64 MiB  peak resident %5s KiB  %s\n' "$name" "$peak" "$verdict"
  [ "$verdict" = ok ] || failed=1
}

check white-space ' ' '' ''
check digits 7 C: "numecho: out of range: enter a whole number $range"
check junk z C: "numecho: not a whole number: enter one $range"
exit "$failed"
