#!/usr/bin/env bash
# The hangs that AFL++ saved in a folder that hang again when run alone.
# AFL++ saves an input as a hang the first time one run of it outlasts the
# hang limit, and on a loaded machine a run that should take a millisecond
# can stall that long; an input that makes the program loop does so on
# every run.  So each saved input (AFL++ names them id:...) is run again on
# standard input, as AFL++ gave it, for SECONDS, which fuzz/run.sh makes
# ten times the limit: one that finishes is said, with its time and status,
# and not counted; one that does not is named, with its first bytes, and
# counted.  The status is 1 if any hang came again, 2 if COMMAND could not
# be run, 0 otherwise.
#
#   fuzz/hangs.sh HANGS SECONDS COMMAND...
set -euo pipefail

if [ $# -lt 3 ] || [ ! -d "$1" ]; then
  echo "usage: fuzz/hangs.sh HANGS SECONDS COMMAND..., HANGS a folder" >&2
  exit 2
fi
hangs=$1 seconds=$2
shift 2
# A few at a time, since a real hang often comes as many saved inputs, each
# of which takes the whole SECONDS.
jobs=8

# rerun INPUT COMMAND...: one line, the verdict on INPUT, and its first
# bytes if it hung again.
rerun() {
  local input=$1 name started took status=0
  shift
  name=$(basename "$input")
  started=${EPOCHREALTIME/[.,]/}
  # Killed 5 s on, should the program ignore SIGTERM; timeout goes with it
  # then, which the shell would say.
  { timeout -k 5 "$seconds" "$@" <"$input" >/dev/null 2>&1; } 2>/dev/null || status=$?
  took=$((${EPOCHREALTIME/[.,]/} - started))
  took=$((took / 1000000)).$(printf '%02d' $((took % 1000000 / 10000)))
  case $status in
  124 | 137)
    echo "hang: $name did not finish in $seconds s alone; it begins:"
    od -An -c -N 64 -- "$input"
    ;;
  125 | 126 | 127) echo "error: $name: timeout could not run $1 (status $status)" ;;
  *) echo "not reproduced: $name finished alone in $took s, status $status" ;;
  esac
}

shopt -s nullglob
inputs=("$hangs"/id:*)
verdicts=$(mktemp -d)
trap 'rm -rf "$verdicts"' EXIT
running=0
for i in "${!inputs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rerun "${inputs[$i]}" "$@" >"$verdicts/$i" &
  running=$((running + 1))
done
wait

again=0 status=0
for i in "${!inputs[@]}"; do
  cat "$verdicts/$i"
  verdict=$(<"$verdicts/$i")
  case $verdict in
  hang:*) again=$((again + 1)) ;;
  error:*) status=2 ;;
  esac
done
echo "hangs: ${#inputs[@]} saved, $again hung again alone for $seconds s"
[ "$status" -eq 0 ] || exit "$status"
[ "$again" -eq 0 ]
