#!/usr/bin/env bash
# The Debian packages of the lists in .ci/ (test, release), one a line:
# each list's own, and with test, the cross compiler of every target of
# packaging/targets but this machine's, g++-TRIPLE, so that a new target's
# compiler comes with its row.  .ci/run installs what it prints, and so
# does docs/HACKING.md.
#
#   tools/packages.sh LIST...
. "$(dirname "$0")/../release/lib.sh"

[ $# -gt 0 ] || { echo "usage: tools/packages.sh LIST..." >&2; exit 2; }
# cross_compiler: the row's compiler, unless the row is this machine's.
cross_compiler() {
  [ "${target[deb]}" = "$(dpkg --print-architecture)" ] || echo "g++-${target[triple]}"
}
for list in "$@"; do
  [ -f "$lib_root/.ci/$list-packages" ] || fail "there is no list .ci/$list-packages"
  read -r -a words <<<"$(tr '\n' ' ' <"$lib_root/.ci/$list-packages")"
  [ ${#words[@]} -gt 0 ] || fail ".ci/$list-packages lists no package"
  printf '%s\n' "${words[@]}"
  [ "$list" != test ] || each_target name cross_compiler
done
