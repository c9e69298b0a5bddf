# shellcheck shell=bash
# After docs/packaging.md's Debian steps: the guide's own line that checks
# the .dsc and unpacks it, run again, in a folder of its own, on the
# source package with a changed .dsc, and then with a changed orig
# tarball; each must fail, and unpack nothing.  Their output is kept in
# the folder as changed-dsc.out and changed-orig.out, for the check.  The
# .dsc is the release's, DSC: the build has written its own, unsigned,
# in its place.
#
#   source-refused.sh DSC CHANGED_DSC CHANGED_ORIG
# guide_line is guide.sh's, which runs this script.
line=$(guide_line '^gpgv .*[.]dsc && dpkg-source -x ') || { echo "$line"; exit 1; }
for changed in dsc orig; do
  rm -rf "/root/refused-$changed"
  mkdir "/root/refused-$changed"
  cp numecho-archive-keyring.gpg numecho_*.debian.tar.xz numecho_*.orig.tar.gz* /root/refused-$changed/
  cp "$1" "/root/refused-$changed/"
done
cp "$2" "/root/refused-dsc/$(basename "$1")"
cp "$3" "/root/refused-orig/$(ls numecho_*.orig.tar.gz)"
for changed in dsc orig; do
  status=0
  (cd "/root/refused-$changed" && bash -c "$line") >"changed-$changed.out" 2>&1 || status=$?
  cat "changed-$changed.out"
  [ "$status" -ne 0 ] || { echo "the changed $changed was taken"; exit 1; }
  unpacked=$(find "/root/refused-$changed" -mindepth 1 -type d)
  if [ -n "$unpacked" ]; then
    echo "the changed $changed was unpacked"
    exit 1
  fi
done
