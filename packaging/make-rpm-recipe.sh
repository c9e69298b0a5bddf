#!/usr/bin/env bash
# The RPM build recipe from rpm-recipe.in beside this script and the changelog
# on standard input, in Debian's format: the version of its top entry, and
# every entry as an rpm %changelog one, newest first, the top one with the
# revision of packaging/revision, which is also the recipe's Release, with
# an entry for each revision before it, and every earlier one with 1,
# which each shipped as.  An entry is the
# packaging's, as Fedora writes them: the update, and what packaging/changes
# gives for the version; upstream's changes are in docs/changelog, which
# the package installs:
#   * Sat Dec 19 2026 Name <mail> - 1.3.1-1
#   - Update to 1.3.1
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

dir=$(dirname "$0")
awk -v template="$template" -v revision="$revision" -v changes_file="$dir/changes" -f "$dir/changes.awk" -f <(
  cat <<'AWK'
  function die(message) { print "make-rpm-recipe.sh: " message > "/dev/stderr"; failed = 1; exit 1 }
  BEGIN { read_changes(changes_file) }
  /^numecho \(/ {
    if (open) die("changelog line " NR ": an entry before it has no trailer")
    version = $2
    gsub(/[()]/, "", version)
    if (version !~ /^[0-9]+\.[0-9]+\.[0-9]+$/) die("changelog line " NR ": no version: " $0)
    if (latest == "") latest = version
    open = 1
    next
  }
  /^ -- / {
    if (!open) die("changelog line " NR ": a trailer outside an entry")
    # " -- Name <mail>  Sat, 19 Dec 2026 04:00:00 +0000"
    if (!match($0, />  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ /)) die("changelog line " NR ": no date: " $0)
    who = substr($0, 5, RSTART - 4)
    split(substr($0, RSTART + 3, RLENGTH - 4), date, /[, ]+/)
    # The top entry's version shipped at every revision up to
    # packaging/revision's, each with an entry of its own, newest first,
    # so that no revision's changes are lost.
    for (rel = (++entries == 1) ? revision : 1; rel >= 1; rel--) {
      n++
      given = given " " version "-" rel
      if (rel > 1) what = "- Packaging of " version ", revision " rel "\n"
      else what = "- Update to " version "\n"
      # In the packaging's own words, as rpm writes a list, and with rpm's
      # macros escaped, since rpm expands them in %changelog too.
      noted = changes_for(version "-" rel, "debian/")
      gsub(/%/, "%%", noted)
      gsub(/(^|\n)  \* /, "&\001", noted)
      gsub(/  \* \001/, "- ", noted)
      gsub(/\n    /, "\n  ", noted)
      gsub(/(^|\n)- RPM: /, "&\001", noted)
      gsub(/- RPM: \001/, "- ", noted)
      entry[n] = sprintf("* %s %s %02d %s %s - %s-%s\n%s%s", date[1], date[3], date[2], date[4], who, version, rel, what, noted)
    }
    open = 0
    next
  }
  END {
    if (failed) exit 1
    if (open) die("the last entry has no trailer")
    if (latest == "") die("no entry at all")
    check_changes(latest "-" revision, given " ")
    if (noted == "") sub(/\n- Update to [^\n]*\n$/, "\n- Initial package\n", entry[n])
    entries = ""
    for (i = 1; i <= n; i++) entries = entries entry[i] (i < n ? "\n" : "")
    sub(/\n+$/, "", entries)
    while ((getline line <template) > 0) {
      if (line == "@CHANGELOG@") { print entries; continue }
      gsub(/@VERSION@/, latest, line)
      gsub(/@REVISION@/, revision, line)
      print line
    }
  }
AWK
)
