#!/usr/bin/env bash
# debian/changelog from the changelog on standard input: docs/changelog,
# the one source of the version, each entry with the version its packages
# shipped as.  The packages have come from packaging/debian since 1.4.0,
# each with a Debian revision: the top entry's is packaging/revision's,
# with an entry for each revision before it, and every earlier one shipped
# as -1.  The packages before 1.4.0 had no
# revision, and their entries keep the version alone.
#
#   packaging/make-debian-changelog.sh <docs/changelog >debian/changelog
set -euo pipefail

revision_file=$(dirname "$0")/revision
revision=$(sed -n '/^[0-9]/p' "$revision_file")
[[ "$revision" =~ ^[1-9][0-9]*$ ]] || { echo "make-debian-changelog.sh: $revision_file gives no revision" >&2; exit 1; }

# Each entry is the packaging's: "New upstream release." and what
# packaging/changes gives for its version; upstream's own changes are in
# docs/changelog, which the package installs beside it.  The oldest entry
# is the first package's.
dir=$(dirname "$0")
awk -v revision="$revision" -v changes_file="$dir/changes" -f "$dir/changes.awk" -f <(
  cat <<'AWK'
  function die(message) { print "make-debian-changelog.sh: " message >"/dev/stderr"; failed = 1; exit 1 }
  BEGIN { read_changes(changes_file) }
  /^numecho / {
    if (!match($2, /^\([0-9]+\.[0-9]+\.[0-9]+\)$/)) die("line " NR ": no version: " $0)
    upstream = substr($2, 2, length($2) - 2)
    split(upstream, v, ".")
    version = upstream
    entries++
    if (entries == 1) version = upstream "-" revision
    else if (v[1] * 1000000 + v[2] * 1000 + v[3] >= 1004000) version = upstream "-1"
    if (entries == 1) top = version
    header[entries] = $0
    # The top entry's upstream version shipped at every revision up to
    # packaging/revision's, each with an entry of its own, newest first,
    # so that no revision's changes are lost.
    revisions[entries] = entries == 1 ? revision : 1
    for (r = revisions[entries]; r >= 1; r--) {
      rversion = entries == 1 ? upstream "-" r : version
      given = given " " rversion
      rheader[entries, r] = header[entries]
      sub(/\([^)]*\)/, "(" rversion ")", rheader[entries, r])
      what[entries, r] = r > 1 ? "  * The packaging of " upstream ", revision " r ".\n" : "  * New upstream release.\n"
      what[entries, r] = what[entries, r] changes_for(rversion, "RPM: ")
    }
    next
  }
  /^ -- / { trailer[entries] = $0 }
  END {
    if (failed) exit 1
    if (!entries) die("no entry at all")
    check_changes(top, given " ")
    if (changes_for(version, "RPM: ") == "") what[entries, 1] = "  * Initial release.\n"
    for (i = 1; i <= entries; i++) {
      if (trailer[i] == "") die(header[i] ": no trailer")
      for (r = revisions[i]; r >= 1; r--)
        printf "%s\n\n%s\n%s\n%s", rheader[i, r], what[i, r], trailer[i], (i < entries || r > 1) ? "\n" : ""
    }
  }
AWK
)
