#!/usr/bin/env bash
# Finds, in the shell scripts named, a pipe into a reader that can stop
# before its writer is done: grep -q or -m, head, a sed script that quits,
# an awk program that exits before its END, dpkg-parsechangelog reading
# standard input.  Under pipefail the writer's SIGPIPE then fails a check
# that passed, by chance, as buffer sizes and the scheduler fall; match on
# captured output instead.  Each is printed as FILE:LINE: TEXT, and the
# status is 1; with none, it prints nothing and exits 0.  Lines continued
# with a trailing |, \, && or || are read as one; comment lines are not
# code, and a line that says "early-readers: text" holds such a pipe as
# text, not as code.
#
#   tools/early-readers.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: tools/early-readers.sh FILE..." >&2; exit 2; }
awk '
function report(text, at) {
  printf "%s:%d: a pipe into a reader that can stop early: %s\n", FILENAME, at, text
  found = 1
}
# Each stage of a pipeline that follows a single | (not ||).
function check(text, at,    rest, i, stage) {
  rest = text
  while ((i = match(rest, /(^|[^|])\|[^|]/)) > 0) {
    rest = substr(rest, i + RLENGTH - 1)
    stage = rest
    sub(/^[[:space:]]+/, "", stage)
    if (stage ~ /^grep([[:space:]]+-[^[:space:]]+)*[[:space:]]+-([[:alpha:]]*[qm]|-quiet|-silent|-max-count)/ ||
        stage ~ /^head([[:space:]]|$)/ ||
        stage ~ /^sed[[:space:]][^|]*q[[:space:]]*($|[\047";}])/ ||
        (stage ~ /^awk[[:space:]]/ && stage ~ /(^|[^[:alnum:]_])exit([^[:alnum:]_]|$)/ && !(stage ~ /END[^|]*exit/)) ||
        stage ~ /^dpkg-parsechangelog[^|]*-l[[:space:]]*-([[:space:]]|$)/) {
      report(text, at)
      return
    }
  }
}
FNR == 1 { if (joined != "") check(joined, start); joined = "" }
{
  line = $0
  if (line ~ /^[[:space:]]*#/ && joined == "") next
  if (joined == "") { start = FNR; joined = line } else joined = joined " " line
  if (line ~ /(\||\\|&&)[[:space:]]*$/) next
  if (joined !~ /early-readers: text/) check(joined, start)
  joined = ""
}
END { if (joined != "") check(joined, start); exit found }
' "$@"
