#!/usr/bin/env bash
# debian/changelog from the changelog on standard input: docs/changelog,
# the one source of the version, each entry with the version its packages
# shipped as.  The packages have come from packaging/debian since 1.4.0,
# each with a Debian revision: the top entry's is packaging/revision's,
# and every earlier one shipped as -1.  The packages before 1.4.0 had no
# revision, and their entries keep the version alone.
#
#   packaging/make-debian-changelog.sh <docs/changelog >debian/changelog
set -euo pipefail

revision_file=$(dirname "$0")/revision
revision=$(sed -n '/^[0-9]/p' "$revision_file")
[[ "$revision" =~ ^[1-9][0-9]*$ ]] || { echo "make-debian-changelog.sh: $revision_file gives no revision" >&2; exit 1; }

awk -v revision="$revision" '
  function die(message) { print "make-debian-changelog.sh: line " NR ": " message >"/dev/stderr"; failed = 1; exit 1 }
  /^numecho / {
    if (!match($2, /^\([0-9]+\.[0-9]+\.[0-9]+\)$/)) die("no version: " $0)
    version = substr($2, 2, length($2) - 2)
    split(version, v, ".")
    entries++
    if (entries == 1) version = version "-" revision
    else if (v[1] * 1000000 + v[2] * 1000 + v[3] >= 1004000) version = version "-1"
    sub(/\([^)]*\)/, "(" version ")")
  }
  { print }
  END {
    if (failed) exit 1
    if (!entries) { print "make-debian-changelog.sh: no entry at all" >"/dev/stderr"; exit 1 }
  }
'
