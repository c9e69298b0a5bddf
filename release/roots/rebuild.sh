# shellcheck shell=bash
# After docs/packaging.md's rebuild of the amd64 .deb, which must leave no
# .deb behind: the guide's rebuild line again, with --keep, for a .deb
# built by a cross compiler, from its record, RECORD, which the check
# gives, as downloaded beside the others.
#
#   rebuild.sh RECORD
left=$(find . -maxdepth 1 -name 'rebuilt-*')
[ -z "$left" ] || { echo "the rebuild left $left behind, unasked"; exit 1; }
cp "$1" .
# guide_line is guide.sh's, which runs this script.
line=$(guide_line 'packaging/rebuild[.]sh --keyring .* numecho_.*_amd64[.]buildinfo ') || { echo "$line"; exit 1; }
record=$(basename "$1")
line=${line/_amd64.buildinfo/_${record##*_}}
bash -c "${line/ --keyring / --keep --keyring }"
