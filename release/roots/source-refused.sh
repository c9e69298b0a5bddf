# shellcheck shell=bash
# After docs/packaging.md's Debian steps: the guide's own line that checks
# the .dsc and unpacks it, run again, in a folder of its own, on the
# source package with a changed .dsc, and then with a changed orig
# tarball; each must be refused, gpgv saying BAD signature of the .dsc and
# dpkg-source naming the orig tarball, and unpack nothing.  Their output
# is kept in the folder as changed-dsc.out and changed-orig.out.  The
# .dsc is the release's, DSC: the build has written its own, unsigned,
# in its place.
#
#   source-refused.sh DSC CHANGED_DSC CHANGED_ORIG
# shellcheck source=/dev/null # lib.sh's refused, as root_scripts writes it
. /root/roots/lib.sh
# guide_line is guide.sh's, which runs this script.
line=$(guide_line '^gpgv .*[.]dsc && dpkg-source -x ') || { echo "$line"; exit 1; }
for changed in dsc orig; do
  rm -rf "/root/refused-$changed"
  mkdir "/root/refused-$changed"
  cp numecho-archive-keyring.gpg numecho_*.debian.tar.xz numecho_*.orig.tar.gz* /root/refused-$changed/
  cp "$1" "/root/refused-$changed/"
done
orig=$(ls numecho_*.orig.tar.gz)
cp "$2" "/root/refused-dsc/$(basename "$1")"
cp "$3" "/root/refused-orig/$orig"
declare -A why=([dsc]='^gpgv: BAD signature from ' [orig]="^dpkg-source: error: .*${orig//./\\.}")
for changed in dsc orig; do
  refused "a changed $changed" "changed-$changed.out" "said:${why[$changed]}" bash -c "cd /root/refused-$changed && $line"
  cat "changed-$changed.out"
  unpacked=$(find "/root/refused-$changed" -mindepth 1 -type d)
  if [ -n "$unpacked" ]; then
    echo "the changed $changed was unpacked"
    exit 1
  fi
done
