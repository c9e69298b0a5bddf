# shellcheck shell=bash
# After docs/packaging.md's rebuild of the amd64 .deb: the guide's rebuild
# line again, for a .deb built by a cross compiler, from its record,
# RECORD, which the check gives, as downloaded beside the others.
#
#   rebuild.sh RECORD
cp "$1" .
# guide_line is guide.sh's, which runs this script.
line=$(guide_line 'packaging/rebuild[.]sh numecho_.*_amd64[.]buildinfo ') || { echo "$line"; exit 1; }
record=$(basename "$1")
bash -c "${line/_amd64.buildinfo/_${record##*_}}"
