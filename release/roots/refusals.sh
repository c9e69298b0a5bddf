# shellcheck shell=bash
# What docs/packaging.md's rebuild must refuse, after its first block,
# which has downloaded the files and taken rebuild.sh from the tarball:
# rebuild.sh on each case that the check gives beside them, in a folder
# of its own that holds the release's files with the case's one in its
# place, refused with status 1 and the words of the case's CASE.want, each
# line an extended regular expression, its output kept in the folder as
# CASE.out for the check to read; and the block's gpgv line on the
# tarball changed by one byte, refused as a BAD signature, its output in
# gpgv.out.
#
#   refusals.sh NAME VERSION
#
# NAME is the source's, numecho-UPSTREAM; VERSION the .debs'.  The folder's
# file "cases" has a line for each case: its name, the keyring given, the record
# given, and the file of this folder that takes the place of the
# release's file named last, or - for none.
# shellcheck source=/dev/null # lib.sh's refused, as root_scripts writes it
. /root/roots/lib.sh
while read -r case keyring record changed replaced; do
  rm -rf "/root/case-$case"
  mkdir "/root/case-$case"
  cp numecho-archive-keyring.gpg fixtures.gpg ./*.buildinfo numecho_*.dsc numecho_*.debian.tar.xz numecho_*.orig.tar.gz* "/root/case-$case/"
  [ "$changed" = - ] || cp "$changed" "/root/case-$case/$replaced"
  refused "the rebuild of $case" "$case.out" "status:1 said:$(<"$case.want")" \
    env -C "/root/case-$case" "/root/packaging/$1/packaging/rebuild.sh" --keyring "./$keyring" "$record" "numecho_$2.dsc"
  cat "$case.out"
  rm -rf "/root/case-$case"
done <cases
cp changed.tar.gz "$1.tar.gz"
# guide_line is guide.sh's, which runs this script.
gpgv_line=$(guide_line '^gpgv .*[.]tar[.]gz[.]asc ') || { echo "$gpgv_line"; exit 1; }
refused "gpgv, the tarball changed by one byte" gpgv.out 'said:^gpgv: BAD signature from ' bash -c "$gpgv_line"
cat gpgv.out
