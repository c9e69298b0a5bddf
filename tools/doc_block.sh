#!/bin/sh
# Prints the first code block in FILE after the first line that holds TEXT,
# without its fences, and without the indentation of its fence where it
# stands in a list item, so that a check can run a documented block
# exactly as the docs write it.
#
#   tools/doc_block.sh FILE TEXT
[ $# -eq 2 ] || { echo "usage: tools/doc_block.sh FILE TEXT" >&2; exit 2; }
awk -v text="$2" 'found && /^ *```/ { if (inside) exit; inside = 1; match($0, /^ */); indent = RLENGTH; next }
                  inside { print substr($0, indent + 1) } index($0, text) { found = 1 }' "$1"
