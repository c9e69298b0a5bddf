#!/usr/bin/env bash
# Start-up and session cost of numecho against a hand-written C floor that
# writes the same bytes with raw write(2) and read(2), statically linked
# where the toolchain allows it.  Prints ratios, numecho over the floor:
#   - CPU instructions for a full session, counted by callgrind;
#   - the median of paired wall-time ratios over alternating runs;
#   - the wall-time ratio and numecho's peak memory on 64 MiB of white space;
#   - with PACKAGED, the instructions and wall time of that other build of
#     numecho, such as build-package/numecho, over the same floor.
# Fails when the instruction ratio is over its target: callgrind's count is
# the same from run to run, where wall time on a shared machine is not, so
# the wall-time targets are printed beside the figures but not enforced.
#
#   bench/run.sh [BUILD_DIR] [PAIRS] [PACKAGED]     (defaults: build, 200)
# BUILD_DIR must be configured with -DNUMECHO_BENCH=ON.
set -euo pipefail

build=${1:-build}
pairs=${2:-200}
packaged=${3:-}
instruction_target=4.3
cmake --build "$build" --target numecho numecho_floor numecho_floor_dynamic numecho_pairs >/dev/null
numecho="$build/numecho"
floor="$build/bench/numecho_floor"
floor_dynamic="$build/bench/numecho_floor_dynamic"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ seq 1 97; echo 0; } >"$work/session"
head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' ' ' >"$work/white-space"
echo 0 >>"$work/white-space"

# Both must do the same work, or the ratios mean nothing.
for input in session white-space; do
  "$numecho" <"$work/$input" >"$work/a" && "$floor" <"$work/$input" >"$work/b"
  cmp -s "$work/a" "$work/b" || { echo "bench: outputs differ on $input" >&2; exit 1; }
done

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" <"$work/session" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
a=$(instructions "$numecho")
b=$(instructions "$floor")
c=$(instructions "$floor_dynamic")

printf 'numecho is %s; the floor is %s\n' "$(file -b "$numecho" | grep -o '[a-z]* linked')" \
  "$(file -b "$floor" | grep -o '[a-z]* linked')"
printf 'instructions, full session: %s over %s = %s   (target at most %s)\n' "$a" "$b" "$(ratio "$a" "$b")" \
  "$instruction_target"
printf '  (over the floor linked dynamically, as C programs usually are: %s over %s = %s)\n' \
  "$a" "$c" "$(ratio "$a" "$c")"
"$build/bench/numecho_pairs" "$pairs" "$work/session" "$numecho" "$floor" |
  sed -e '1s/$/   (target at most 1.3)/' -e '1s/^/full session, /' -e '2d'
"$build/bench/numecho_pairs" 31 "$work/white-space" "$numecho" "$floor" |
  sed -e '1s/$/   (target at most 1.0)/' -e '1s/^/64 MiB of white space, /' -e '2s/$/   (target under 4096)/' \
    -e "2s|$numecho|numecho|"

if [ -n "$packaged" ]; then
  p=$(instructions "$packaged")
  printf '%s (%s): instructions %s over %s = %s\n' "$packaged" "$(file -b "$packaged" | grep -o '[a-z]* linked')" \
    "$p" "$b" "$(ratio "$p" "$b")"
  "$build/bench/numecho_pairs" "$pairs" "$work/session" "$packaged" "$floor" | sed -e '1s/^/  full session, /' -e '2d'
fi

if awk -v a="$a" -v b="$b" -v t="$instruction_target" 'BEGIN { exit !(a / b > t) }'; then
  echo "bench: the instruction ratio $(ratio "$a" "$b") is over its target of $instruction_target" >&2
  exit 1
fi
