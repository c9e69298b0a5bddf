#!/usr/bin/env bash
# The RPM build recipe from rpm-recipe.in beside this script and the changelog
# on standard input, in Debian's format: the version of its top entry, and
# every entry as an rpm %changelog one, newest first, the top one with the
# revision of packaging/revision, which is also the recipe's Release, and
# every earlier one with 1, which each shipped as:
#   * Sat Dec 19 2026 Name <mail> - 1.3.1-1
#   - the change, its lines as the changelog wraps them
#
#   packaging/make-rpm-recipe.sh <docs/changelog >numecho.spec
#
# rpmbuild -ta finds the recipe in a tarball by that name's ending.
set -euo pipefail

template=$(dirname "$0")/rpm-recipe.in
[ -r "$template" ] || { echo "$0: no $template" >&2; exit 1; }
revision_file=$(dirname "$0")/revision
revision=$(sed -n '/^[0-9]/p' "$revision_file")
[[ "$revision" =~ ^[1-9][0-9]*$ ]] || { echo "$0: $revision_file gives no revision" >&2; exit 1; }

awk -v template="$template" -v revision="$revision" '
  function die(message) { print "make-rpm-recipe.sh: changelog line " NR ": " message > "/dev/stderr"; failed = 1; exit 1 }
  /^numecho \(/ {
    if (open) die("an entry before it has no trailer")
    version = $2
    gsub(/[()]/, "", version)
    if (version !~ /^[0-9]+\.[0-9]+\.[0-9]+$/) die("no version: " $0)
    if (latest == "") latest = version
    open = 1
    changes = ""
    next
  }
  # rpm expands macros in %changelog too.
  { gsub(/%/, "%%") }
  /^  \* / { sub(/^  \* /, "- "); changes = changes $0 "\n"; next }
  /^    / { sub(/^    /, "  "); changes = changes $0 "\n"; next }
  /^ -- / {
    if (!open) die("a trailer outside an entry")
    # " -- Name <mail>  Sat, 19 Dec 2026 04:00:00 +0000"
    if (!match($0, />  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ /)) die("no date: " $0)
    who = substr($0, 5, RSTART - 4)
    split(substr($0, RSTART + 3, RLENGTH - 4), date, /[, ]+/)
    entries = entries sprintf("* %s %s %02d %s %s - %s-%s\n%s\n", date[1], date[3], date[2], date[4], who, version,
      entries == "" ? revision : 1, changes)
    open = 0
    next
  }
  /^$/ { next }
  { die("not a line of an entry: " $0) }
  END {
    if (failed) exit 1
    if (open) die("the last entry has no trailer")
    if (latest == "") die("no entry at all")
    sub(/\n+$/, "", entries)
    while ((getline line <template) > 0) {
      if (line == "@CHANGELOG@") { print entries; continue }
      gsub(/@VERSION@/, latest, line)
      gsub(/@REVISION@/, revision, line)
      print line
    }
  }
'
