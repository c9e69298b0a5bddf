#!/usr/bin/env bash
# fuzz/hangs.sh's rule, on folders of saved inputs and a stand-in for the
# program that loops on some of them: an input that finishes alone is not
# counted, one that does not is named and fails the run, however many
# there are and even if SIGTERM is ignored, and a program that cannot be
# run fails it too rather than passing every hang as not reproduced.
#
#   fuzz/check-hangs.sh
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/stand-in" <<'EOF'
read -r entry || true
case $entry in
loop) while :; do sleep 1; done ;;
deaf)
  trap '' TERM
  while :; do sleep 1; done
  ;;
esac
EOF
stand_in=(bash "$work/stand-in")

# saved NAME=ENTRY...: a new folder holding each NAME, its ENTRY a line.
saved() {
  local dir file
  dir=$(mktemp -d "$work/hangs.XXXXXX")
  for file; do printf '%s\n' "${file#*=}" >"$dir/${file%%=*}"; done
  echo "$dir"
}

# expect WHAT STATUS FOLDER COMMAND...: fuzz/hangs.sh on FOLDER, with a limit
# of 1 s, exits with STATUS, and says a line matching each glob of its
# standard input.
expect() {
  local what=$1 want=$2 dir=$3 said status=0 glob line found
  shift 3
  said=$(timeout 120 fuzz/hangs.sh "$dir" 1 "$@" 2>&1) || status=$?
  mapfile -t lines <<<"$said"
  if [ "$status" -ne "$want" ]; then
    printf '%s\n' "$said"
    echo "not ok: $what: status $status, not $want" >&2
    exit 1
  fi
  while IFS= read -r glob; do
    found=
    for line in "${lines[@]}"; do
      # shellcheck disable=SC2053 # the wanted line is a glob
      if [[ $line == $glob ]]; then found=1 && break; fi
    done
    if [ -z "$found" ]; then
      printf '%s\n' "$said"
      echo "not ok: $what: no line [$glob]" >&2
      exit 1
    fi
  done
  echo "ok: $what"
}

# More loops than fuzz/hangs.sh runs at a time, so that each waits its turn.
loops=()
for i in $(seq 2 11); do loops+=("id:$(printf '%06d' "$i"),op:havoc=loop"); done

expect 'an input that finishes alone is not counted; only id: files are inputs' 0 \
  "$(saved 'id:000000,op:havoc=5' README.txt=loop)" "${stand_in[@]}" <<'EOF'
not reproduced: id:000000,op:havoc finished alone in * s, status 0
hangs: 1 saved, 0 hung again alone for 1 s
EOF
expect 'each input that does not finish alone is named, with its bytes, one that ignores SIGTERM too' 1 \
  "$(saved 'id:000000,op:havoc=5' 'id:000001,op:flip=deaf' "${loops[@]}")" "${stand_in[@]}" <<'EOF'
not reproduced: id:000000,op:havoc finished alone in * s, status 0
hang: id:000001,op:flip did not finish in 1 s alone; it begins:
*d   e   a   f*
hang: id:000002,op:havoc did not finish in 1 s alone; it begins:
hang: id:000011,op:havoc did not finish in 1 s alone; it begins:
*l   o   o   p*
hangs: 12 saved, 11 hung again alone for 1 s
EOF
expect 'no saved hang' 0 "$(saved)" "${stand_in[@]}" <<'EOF'
hangs: 0 saved, 0 hung again alone for 1 s
EOF
expect 'a program that cannot be run' 2 "$(saved 'id:000000,op:havoc=loop')" "$work/no-such-program" <<EOF
error: id:000000,op:havoc: timeout could not run $work/no-such-program (status 127)
EOF
