# shellcheck shell=bash
# What docs/packaging.md's rebuild must refuse, after its block of
# downloads and signatures: a record whose checksum was changed, one that
# names a version that the archive does not have, a cross build's record
# that names no cross compiler, and the block's gpgv line on the tarball
# changed by one byte.  Each one's output is kept in the folder,
# RECORD.out and gpgv.out, for the check to read.
#
#   refusals.sh NAME VERSION
#
# NAME is the source's, numecho-UPSTREAM; VERSION the .debs'.
tar -xzf "$1.tar.gz" "$1/packaging/rebuild.sh"
for record in changed-sum old-cmake no-cross-compiler; do
  status=0
  "$1/packaging/rebuild.sh" "$record.buildinfo" "numecho_$2.dsc" >"$record.out" 2>&1 || status=$?
  cat "$record.out"
  [ "$status" -eq 1 ] || { echo "the rebuild from $record.buildinfo: status $status, not 1"; exit 1; }
done
cp changed.tar.gz "$1.tar.gz"
# guide_line is guide.sh's, which runs this script.
gpgv_line=$(guide_line '^gpgv .*[.]tar[.]gz[.]asc ') || { echo "$gpgv_line"; exit 1; }
status=0
bash -c "$gpgv_line" >gpgv.out 2>&1 || status=$?
cat gpgv.out
[ "$status" -ne 0 ] || { echo "gpgv took the changed tarball"; exit 1; }
