#!/usr/bin/env bash
# The copies of the dialogue that live outside the tests, held to what the
# program writes, so that a change of its words fails here until every
# copy says the new ones: the sample sessions of the README, of the static
# tarballs' README and of the manual page, each run on the numbers typed
# in it, and the manual page's answer to a 7; then the Debian package's
# test of the dialogue, which states the words itself, run on this
# program as autopkgtest runs it on the installed one.  A difference is
# named by the file and the line that hold the old words.  The suite's own
# tests state their words themselves, and are not read here: an
# expectation taken from the program would prove nothing of it.
#
#   tests/docs_dialogue.sh SOURCE PROGRAM
#
# NUMECHO_TEST_WRAPPER, as for the rest of the suite, runs the program
# through valgrind or an emulator.
set -euo pipefail

source_dir=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
problem() { printf '%s\n' "$*" >&2; status=1; }
# trim TEXT: TEXT without the spaces around it.
trim() {
  local t=${1#"${1%%[! ]*}"}
  printf '%s' "${t%"${t##*[! ]}"}"
}

# Each copy: its file | the line of text before its block | session (a
# whole run, the numbers typed after each prompt in it), or part NUMBER...
# (lines that stand together in a session on those numbers).
copies=(
  "README.md | greets the person at the terminal | session"
  "docs/README-binary.md.in | greets the person at the terminal | session"
  "docs/numecho.1.in | A session in which the user types | session"
  "docs/numecho.1.in | the answer to 7 as the first number is | part 7 0"
)

# run NUMBER...: the program on those numbers, one a line, its output in
# $work/out and its messages in $work/err; the status is the program's.
run() {
  local wrapper=()
  read -r -a wrapper <<<"${NUMECHO_TEST_WRAPPER:-}"
  printf '%s\n' "$@" | timeout 60 ${wrapper[@]+"${wrapper[@]}"} "$program" >"$work/out" 2>"$work/err"
}

# The prompt is what a run on no input leaves on its last line.
run || true
prompt=$(tail -n 1 "$work/out")
[ -n "$prompt" ] || { echo "a run on no input ends with no prompt" >&2; exit 1; }

# block FILE TEXT: the first block after the first line of FILE that holds
# TEXT, a Markdown one fenced as text or a manual page's .EX, one line each
# as LINE<tab>TEXT, the manual page's escapes read as the reader sees them.
block() {
  awk -v text="$2" -v file="$1" '
    function bad(why) { printf "%s:%d: %s\n", file, NR, why > "/dev/stderr"; failed = 1; exit 1 }
    inside && (/^ *```/ || /^\.EE$/) { done = 1; exit }
    inside {
      line = $0
      if (roff) {
        if (line ~ /^\./) bad("a request inside the example: " line)
        gsub(/\\\(aq/, "\047", line); gsub(/\\-/, "-", line)
        if (index(line, "\\")) bad("an escape that this check does not read: " line)
      }
      print NR "\t" line; next
    }
    found && /^ *```/ {
      label = $0; sub(/^ *```/, "", label)
      if (label != "text") bad("the block is fenced as ```" label ", not ```text")
      inside = 1; next
    }
    found && /^\.EX$/ { inside = roff = 1; next }
    !found && index($0, text) { found = 1 }
    END {
      if (failed) exit 1
      if (!done) { printf "%s: no closed block after \"%s\"\n", file, text > "/dev/stderr"; exit 1 }
    }' "$source_dir/$1"
}

# view NUMBER...: what a terminal shows of a run on those numbers, from
# $work/out: each number typed after the prompt that waited for it.
view() {
  awk -v prompt="$prompt" -v typed="$*" '
    BEGIN { n = split(typed, number, " ") }
    k < n && index($0, prompt) == 1 { print prompt number[++k]; $0 = substr($0, length(prompt) + 1) }
    { print }' "$work/out"
}

copies_checked=0
for copy in "${copies[@]}"; do
  IFS='|' read -r file text kind <<<"$copy"
  file=$(trim "$file") text=$(trim "$text") kind=$(trim "$kind")
  lines=$(block "$file" "$text") || { status=1; continue; }
  mapfile -t numbered <<<"$lines"
  [ -n "$lines" ] || { problem "$file: the block after \"$text\" is empty"; continue; }
  at=() shown=()
  for entry in "${numbered[@]}"; do
    at+=("${entry%%$'\t'*}")
    shown+=("${entry#*$'\t'}")
  done
  if [ "$kind" = session ]; then
    # The command that starts it, where the block shows one, is no output.
    if [[ "${shown[0]}" == '$ '* ]] || [[ "${shown[0]}" =~ ^@[A-Z_]+@$ ]]; then
      at=("${at[@]:1}") shown=("${shown[@]:1}")
    fi
    numbers=()
    for line in "${shown[@]}"; do
      rest=${line#"$prompt"}
      if [ "$rest" != "$line" ] && [[ "$rest" =~ ^-?[0-9]+$ ]]; then numbers+=("$rest"); fi
    done
  else
    read -r -a numbers <<<"${kind#part}"
  fi
  [ ${#numbers[@]} -gt 0 ] || { problem "$file:${at[0]}: no number is typed after a prompt $prompt in this block"; continue; }
  said="a run on ${numbers[*]}"
  code=0
  run "${numbers[@]}" || code=$?
  if [ "$code" -ne 0 ] || [ -s "$work/err" ]; then
    problem "$file:${at[0]}: $said ends with status $code and these messages, not with a 0 alone:"
    sed 's/^/  /' "$work/err" >&2
    continue
  fi
  mapfile -t terminal < <(view "${numbers[@]}")
  if [ "$kind" = session ]; then
    differs=
    for i in "${!shown[@]}"; do
      if [ "$i" -ge ${#terminal[@]} ]; then
        problem "$file:${at[i]}: shows \"${shown[i]}\", after the end of what $said writes"
        differs=1
        break
      elif [ "${shown[i]}" != "${terminal[i]}" ]; then
        problem "$file:${at[i]}: shows \"${shown[i]}\"; $said writes \"${terminal[i]}\""
        differs=1
      fi
    done
    if [ ${#terminal[@]} -gt ${#shown[@]} ]; then
      problem "$file:${at[-1]}: the block ends where $said goes on with \"${terminal[${#shown[@]}]}\""
      differs=1
    fi
    [ -n "$differs" ] || echo "$file:${at[0]}-${at[-1]}: the session is $said, line for line"
  else
    found=
    for ((j = 0; j + ${#shown[@]} <= ${#terminal[@]}; j++)); do
      found=1
      for i in "${!shown[@]}"; do
        [ "${shown[i]}" = "${terminal[j + i]}" ] || { found=; break; }
      done
      [ -z "$found" ] || break
    done
    if [ -n "$found" ]; then
      echo "$file:${at[0]}-${at[-1]}: lines $((j + 1)) to $((j + ${#shown[@]})) of $said"
    else
      problem "$file:${at[0]}-${at[-1]}: these lines are not lines of $said, which shows:"
      printf '  %s\n' "${terminal[@]}" >&2
    fi
  fi
  copies_checked=$((copies_checked + 1))
done

# The Debian package's test, on this program: a shim in its place, through
# the wrapper where one is set.
dialogue=packaging/debian/tests/dialogue
mkdir "$work/autopkgtest"
{
  printf '#!/bin/sh\nexec'
  [ -z "${NUMECHO_TEST_WRAPPER:-}" ] || printf ' %s' "$NUMECHO_TEST_WRAPPER"
  printf ' %q "$@"\n' "$program"
} >"$work/numecho"
chmod +x "$work/numecho"
if (cd "$source_dir" && AUTOPKGTEST_TMP=$work/autopkgtest NUMECHO_TEST_PROGRAM=$work/numecho timeout 120 sh "$dialogue") >"$work/dialogue.log" 2>&1; then
  echo "$dialogue: passes on $program"
else
  words=$(grep -n -E '^(greeting|again|farewell)=' "$source_dir/$dialogue" | cut -d: -f1 | paste -sd, -) || true
  problem "$dialogue:${words:-?}: its words, run on $program, fail it:"
  sed 's/^/  /' "$work/dialogue.log" >&2
fi

[ "$copies_checked" -eq ${#copies[@]} ] || status=1
exit "$status"
