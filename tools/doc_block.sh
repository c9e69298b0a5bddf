#!/bin/sh
# Prints the first code block in FILE after the first line that holds TEXT,
# without its fences, and without the indentation of its fence where it
# stands in a list item, so that a check can run a documented block
# exactly as the docs write it.  The block must be what the caller takes:
# a command, fenced as ```sh, or, with --output, what a program prints,
# fenced as ```text.  A block of another kind, or none, fails, naming the
# file and the line, so that a check never runs a program's output as a
# command, nor compares output with a command.
#
#   tools/doc_block.sh [--output] FILE TEXT
want="sh"
if [ "${1:-}" = --output ]; then want=text; shift; fi
[ $# -eq 2 ] || { echo "usage: tools/doc_block.sh [--output] FILE TEXT" >&2; exit 2; }
awk -v text="$2" -v want="$want" -v file="$1" '
  found && /^ *```/ {
    if (inside) { done = 1; exit }
    match($0, /^ *```/); indent = RLENGTH - 3
    label = substr($0, RLENGTH + 1); sub(/[ \t]+$/, "", label)
    if (label != want) {
      printf "%s:%d: the block after \"%s\" is fenced as ```%s, not ```%s\n", file, NR, text, label, want > "/dev/stderr"
      failed = 1; exit
    }
    inside = 1; next
  }
  inside { print substr($0, indent + 1) }
  !found && index($0, text) { found = 1 }
  END {
    if (failed) exit 1
    if (!found) { printf "%s: no line holds \"%s\"\n", file, text > "/dev/stderr"; exit 1 }
    if (!inside) { printf "%s: no code block after \"%s\"\n", file, text > "/dev/stderr"; exit 1 }
    if (!done) { printf "%s: the block after \"%s\" is not closed\n", file, text > "/dev/stderr"; exit 1 }
  }' "$1"
