#!/usr/bin/env bash
# Start-up and session cost of numecho against a hand-written C floor that
# writes the same bytes with raw write(2) and read(2), statically linked
# where the toolchain allows it.  Prints ratios, numecho over the floor:
#   - CPU instructions for a full session, counted by callgrind;
#   - the median of paired wall-time ratios over alternating runs;
#   - the wall-time ratio and numecho's peak memory on 64 MiB of white space.
#
#   bench/run.sh [BUILD_DIR] [PAIRS]        (defaults: build, 200)
set -euo pipefail

build=${1:-build}
pairs=${2:-200}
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
printf 'instructions, full session: %s over %s = %s   (target at most 2.0)\n' "$a" "$b" "$(ratio "$a" "$b")"
printf '  (over the floor linked dynamically, as C programs usually are: %s over %s = %s)\n' \
  "$a" "$c" "$(ratio "$a" "$c")"
"$build/bench/numecho_pairs" "$pairs" "$work/session" "$numecho" "$floor" |
  sed -e '1s/$/   (target at most 1.3)/' -e '1s/^/full session, /' -e '2d'
"$build/bench/numecho_pairs" 31 "$work/white-space" "$numecho" "$floor" |
  sed -e '1s/$/   (target at most 1.0)/' -e '1s/^/64 MiB of white space, /' -e '2s/$/   (target under 4096)/' \
    -e "2s|$numecho|numecho|"
