# shellcheck shell=bash
# After docs/packaging.md's rebuild of the amd64 .deb: the arm64 one, whose
# record names no cross compiler, is refused.
#
#   rebuild.sh NAME VERSION
#
# NAME is the source's, numecho-VERSION; VERSION the .debs'.
status=0
"$1/packaging/rebuild.sh" "numecho_${2}_arm64.buildinfo" "$1.tar.gz" || status=$?
[ "$status" -eq 1 ] || { echo "the arm64 rebuild: status $status, not 1"; exit 1; }
