# The paragraphs of packaging/changes, for make-debian-changelog.sh and
# make-rpm-recipe.sh: read_changes(FILE) fills changes[VERSION] with a
# version's lines, each ending in a newline; changes_for(VERSION, OTHERS)
# gives them without the items that begin with OTHERS, the other
# packaging's ("debian/" or "RPM: "); check_changes(TOP, GIVEN)
# fails on a version that GIVEN (" V1 V2 ... ") does not hold and that is
# no newer than TOP, the version of docs/changelog's top entry, whose
# paragraph would be lost.
function version_key(version, parts) {
  split(version, parts, /[.-]/)
  return ((parts[1] * 1000 + parts[2]) * 1000 + parts[3]) * 1000 + parts[4]
}
function read_changes(file, line, version, at) {
  while ((getline line <file) > 0) {
    at++
    if (line ~ /^#/ || line == "") continue
    if (line ~ /^[0-9]+[.][0-9]+[.][0-9]+(-[1-9][0-9]*)?$/) {
      version = line
      if (version in changes) die(file " line " at ": " version " twice")
      changes[version] = ""
      continue
    }
    if (version == "" || line !~ /^  (\* |  )[^ ]/) die(file " line " at ": not a line of a version's changes: " line)
    changes[version] = changes[version] line "\n"
  }
  close(file)
}
function check_changes(top, given, version) {
  for (version in changes)
    if (index(given, " " version " ") == 0 && version_key(version) <= version_key(top))
      die("packaging/changes names " version ", which docs/changelog does not give")
}
function changes_for(version, others, lines, n, i, out, skip) {
  n = split(changes[version], lines, "\n")
  for (i = 1; i < n; i++) {
    if (lines[i] ~ /^  \* /) skip = index(lines[i], "  * " others) == 1
    if (!skip) out = out lines[i] "\n"
  }
  return out
}
