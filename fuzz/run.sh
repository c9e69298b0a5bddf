#!/usr/bin/env bash
# Fuzzes numecho's standard input with AFL++: builds an instrumented binary
# (with AddressSanitizer, UndefinedBehaviorSanitizer and integer overflow,
# signed and unsigned, so that a wrap anywhere is a crash) in build-afl, seeds
# a small corpus, runs a campaign, and fails if any input crashed it, or hung
# it and hangs it again when run alone (fuzz/hangs.sh).
#
#   fuzz/run.sh [SECONDS]        (default 60; findings go to fuzz/out)
set -euo pipefail

seconds=${1:-60}
# AFL++'s hang limit, in ms: a run that outlasts it once is saved as a hang.
hang_ms=2000
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-afl"
out="$root/fuzz/out"

AFL_USE_ASAN=1 AFL_USE_UBSAN=1 CC=afl-clang-fast CXX=afl-clang-fast++ \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUMECHO_STATIC=OFF -DBUILD_TESTING=OFF -DNUMECHO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=signed-integer-overflow,unsigned-integer-overflow -fno-sanitize-recover=all -fsanitize-ignorelist=$root/cmake/integer-sanitizer-ignore.txt" \
  >/dev/null
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 cmake --build "$build" --target numecho >/dev/null

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
printf '5\n-3\n0\n' >"$seeds/dialogue"
printf '1 2 0' >"$seeds/one-line"
printf 'abc - 1e5 12abc 2147483648 -2147483649 0' >"$seeds/rejects"
printf '007 -0' >"$seeds/zeros"
printf '18446744073709551615 9223372036854775808 -9223372036854775809 4294967296 0' >"$seeds/limits"
printf '\x1b[2J\x00\xff\n\t\v\f\r 9' >"$seeds/bytes"
seq 1 120 >"$seeds/past-full"

rm -rf "$out"
# Exits by itself after the given time; the rest keeps it usable on a
# machine set up for neither fuzzing nor a terminal.
# AFL_HANG_TMOUT makes -t the limit at which a hang is saved, whatever
# AFL++'s own default.
AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 AFL_HANG_TMOUT=$hang_ms \
  afl-fuzz -V "$seconds" -t "$hang_ms" -m none -i "$seeds" -o "$out" -- "$build/numecho" >"$root/fuzz/afl.log" 2>&1 ||
  { tail -n 30 "$root/fuzz/afl.log"; exit 1; }

stats="$out/default/fuzzer_stats"
crashes=$(find "$out/default/crashes" -type f -name 'id:*' | wc -l)
grep -E '^(run_time|execs_done|execs_per_sec|corpus_count|bitmap_cvg)' "$stats"
echo "crashes: $crashes"
# On a loaded machine one run can stall past the limit with nothing wrong,
# so a saved hang counts only if it still has not finished, run alone on
# the same binary, after ten times the limit.
status=0
"$root/fuzz/hangs.sh" "$out/default/hangs" $((hang_ms * 10 / 1000)) "$build/numecho" || status=1
[ "$crashes" -eq 0 ] || status=1
exit "$status"
