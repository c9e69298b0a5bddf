#!/usr/bin/env bash
# Start-up and session cost of numecho against a hand-written C floor that
# writes the same bytes with raw write(2) and read(2), statically linked
# where the toolchain allows it.  Prints ratios, numecho over the floor:
#   - CPU instructions for a full session, counted by callgrind;
#   - the median of paired wall-time ratios over alternating runs;
#   - both of those again for numecho built as it was before it was
#     hardened, static at a fixed address, measured in the same run, and
#     the hardened build's instructions over that one's;
#   - the wall-time ratio and numecho's peak memory on 64 MiB of white space;
#   - what rejected words cost numecho over the same size of white space,
#     for one huge word and for many of 64 KiB;
#   - with PACKAGED, other builds of numecho, such as build-package/numecho,
#     side by side with the default build, a row each: how each is linked,
#     its instructions and their ratio over the same floor, and its median
#     wall-time ratio over the floor; then the first PACKAGED over each
#     further one, an earlier link of it, in instructions and in wall time
#     paired directly.
# Fails when an instruction ratio is over its target: callgrind's count is
# the same from run to run, where wall time on a shared machine is not, so
# the wall-time targets are printed beside the figures but not enforced.
# numecho's instructions over the floor move with the C and C++ libraries,
# which any toolchain update changes, so they have only a loose bound, for
# a cost of numecho's own that the hardening's bound cannot see.
#
#   bench/run.sh [BUILD_DIR] [PAIRS] [PACKAGED...]     (defaults: build-bench, 200)
# BUILD_DIR must be configured with -DNUMECHO_BENCH=ON, as `cmake --preset
# bench` does.
set -euo pipefail

build=${1:-build-bench}
pairs=${2:-200}
packaged=("${@:3}")
# Over the unhardened twin, not the floor: one toolchain builds both in this run, so its updates move them alike.
hardening_target=1.15
# 15 % over the 5.65 measured: a toolchain point release moves it by a few.
instruction_bound=6.5
rejected_target=2.0
cmake --build "$build" --target numecho numecho_unhardened numecho_floor numecho_floor_dynamic numecho_pairs >/dev/null
numecho="$build/numecho"
unhardened="$build/bench/numecho_unhardened"
floor="$build/bench/numecho_floor"
floor_dynamic="$build/bench/numecho_floor_dynamic"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ seq 1 97; echo 0; } >"$work/session"
head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' ' ' >"$work/white-space"
echo 0 >>"$work/white-space"
# Rejected words and white space of one size, 16 MiB, each before a 0.
words=$((16 * 1024 * 1024))
head -c "$words" /dev/zero | tr '\0' ' ' >"$work/space-16"
echo 0 >>"$work/space-16"
head -c $((words - 1)) /dev/zero | tr '\0' 'z' >"$work/huge-word"
printf ' 0\n' >>"$work/huge-word"
for _ in $(seq 1 16); do head -c 65535 /dev/zero | tr '\0' 'z'; echo; done >"$work/64k-words-16"
for _ in $(seq 1 16); do cat "$work/64k-words-16"; done >"$work/64k-words"
echo 0 >>"$work/64k-words"

# Both must do the same work, or the ratios mean nothing.
for input in session white-space; do
  "$numecho" <"$work/$input" >"$work/a" && "$floor" <"$work/$input" >"$work/b"
  cmp -s "$work/a" "$work/b" || { echo "bench: numecho's and bench/floor.c's outputs differ on $input; the floor states the dialogue's words too" >&2; exit 1; }
done
"$floor" <"$work/session" >"$work/b"
for p in "${packaged[@]}"; do
  "$p" <"$work/session" >"$work/a"
  cmp -s "$work/a" "$work/b" || { echo "bench: $p and the floor's outputs differ on session" >&2; exit 1; }
done

# The count under an empty environment and through a path of fixed length:
# the C library's start-up reads every environment variable and the
# program's name, so the caller's shell and folder would move it.
instructions() {
  (cd "$(dirname "$1")" && env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "./$(basename "$1")" \
    <"$2" 2>&1 >/dev/null) | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
over() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { exit !(a / b > t) }'; }
a=$(instructions "$numecho" "$work/session")
b=$(instructions "$floor" "$work/session")
c=$(instructions "$floor_dynamic" "$work/session")

linking() { file -b "$1" | grep -o '[a-z-]* linked'; }
printf 'numecho is %s; the floor is %s\n' "$(linking "$numecho")" "$(linking "$floor")"
printf 'instructions, full session: %s over %s = %s   (at most %s)\n' "$a" "$b" "$(ratio "$a" "$b")" \
  "$instruction_bound"
printf '  (over the floor linked dynamically, as C programs usually are: %s over %s = %s)\n' \
  "$a" "$c" "$(ratio "$a" "$c")"
# The median alone, of PAIRS runs of the first program and the second in turn.
median() {
  local said
  said=$("$build/bench/numecho_pairs" "$pairs" "$work/session" "$1" "$2")
  said=${said%%$'\n'*}
  echo "${said##*: }"
}
wall=$(median "$numecho" "$floor")
printf 'full session, wall-time ratio (median of %s pairs): %s   (target at most 1.25)\n' "$pairs" "$wall"
u=$(instructions "$unhardened" "$work/session")
printf 'unhardened (%s): instructions %s over %s = %s; hardening costs %s times its instructions   (target at most %s)\n' \
  "$(linking "$unhardened")" "$u" "$b" "$(ratio "$u" "$b")" "$(ratio "$a" "$u")" "$hardening_target"
"$build/bench/numecho_pairs" "$pairs" "$work/session" "$unhardened" "$floor" |
  sed -e '1s/^/  unhardened, full session, /' -e '2d'
"$build/bench/numecho_pairs" 31 "$work/white-space" "$numecho" "$floor" |
  sed -e '1s/$/   (target at most 1.0)/' -e '1s/^/64 MiB of white space, /' -e '2s/$/   (target under 4096)/' \
    -e "2s|$numecho|numecho|"

space=$(instructions "$numecho" "$work/space-16")
failed=0
for input in huge-word 64k-words; do
  n=$(instructions "$numecho" "$work/$input")
  printf 'rejected words, %s, over the same size of white space: instructions %s over %s = %s   (target at most %s)\n' \
    "$input" "$n" "$space" "$(ratio "$n" "$space")" "$rejected_target"
  "$build/bench/numecho_pairs" 11 "$work/$input" "$numecho" "$numecho" "$work/space-16" |
    sed -e '1s/^/  /' -e '2d'
  if over "$n" "$space" "$rejected_target"; then
    echo "bench: rejected words ($input) cost $(ratio "$n" "$space") times white space, over $rejected_target" >&2
    failed=1
  fi
done

# A binary's link: static, or the shared libraries it names.
needs() {
  local named
  named=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ' -)
  echo "${named:-nothing shared}"
}
if [ "${#packaged[@]}" -gt 0 ]; then
  printf 'full session, side by side, over the floor (wall time: the median of %s pairs):\n' "$pairs"
  row() { printf '  %-34s %12s  %14s  %9s   %s\n' "$@"; }
  row build instructions 'over the floor' 'wall time' 'shared libraries'
  row "$numecho" "$a" "$(ratio "$a" "$b")" "$wall" "$(needs "$numecho")"
  declare -A count=()
  for p in "${packaged[@]}"; do
    count[$p]=$(instructions "$p" "$work/session")
    w=$(median "$p" "$floor")
    row "$p" "${count[$p]}" "$(ratio "${count[$p]}" "$b")" "$w" "$(needs "$p")"
  done
  first=${packaged[0]}
  for p in "${packaged[@]:1}"; do
    w=$(median "$first" "$p")
    printf '%s over %s: instructions %s over %s = %s; wall-time ratio (median of %s pairs): %s\n' "$first" "$p" \
      "${count[$first]}" "${count[$p]}" "$(ratio "${count[$first]}" "${count[$p]}")" "$pairs" "$w"
  done
fi

if over "$a" "$b" "$instruction_bound"; then
  echo "bench: the instruction ratio $(ratio "$a" "$b") is over its bound of $instruction_bound" >&2
  failed=1
fi
if over "$a" "$u" "$hardening_target"; then
  echo "bench: hardening costs $(ratio "$a" "$u") times the unhardened build's instructions, over its target of $hardening_target" >&2
  failed=1
fi
exit "$failed"
