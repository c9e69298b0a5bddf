#!/usr/bin/env bash
# debian/changelog from the changelog on standard input: docs/changelog,
# the one source of the version, with the Debian revision -1 given to each
# release, since the packaging is not upstream's tarball itself.
#
#   packaging/make-debian-changelog.sh <docs/changelog >debian/changelog
set -euo pipefail

sed -E 's/^(numecho \([0-9]+\.[0-9]+\.[0-9]+)\)/\1-1)/' | awk '
  /^numecho / { entries++; if ($2 !~ /-1\)$/) { print "make-debian-changelog.sh: no version in line " NR ": " $0 >"/dev/stderr"; exit 1 } }
  { print }
  END { if (!entries) { print "make-debian-changelog.sh: no entry at all" >"/dev/stderr"; exit 1 } }
'
