# shellcheck shell=bash
# The quick start's steps on the source tarball: what the build needs, the
# build and a 0 and the suite with no network, and the install and
# uninstall, which leaves only the folders that docs/install.md names.
#
#   source.sh NEEDS START SUITE INSTALL LEFT NAME
#
# LEFT is the folders that docs/install.md says the uninstall leaves, sorted,
# each followed by a space; NAME is the source's, numecho-VERSION.
tar -xzf "/root/incoming/$6.tar.gz" -C /root
cd "/root/$6" || exit
bash -euo pipefail -c "$1" >/tmp/needs.log 2>&1 || { cat /tmp/needs.log; exit 1; }
# What the build needs is installed; the build and the suite need no
# network, and have none.
printf "0\n" | unshare --net bash -c "$2" >/tmp/start.log 2>/tmp/err || { cat /tmp/start.log /tmp/err; exit 1; }
tail -n 5 /tmp/start.log | cmp - /root/incoming/want || { cat /tmp/start.log; echo "the build-and-start block: not the run on a 0"; exit 1; }
unshare --net bash -c "$3" >/tmp/suite.log 2>&1 || { cat /tmp/suite.log; echo "the test suite block failed"; exit 1; }
tests=$(grep -o "[0-9]*% tests passed.*" /tmp/suite.log)
find /usr/local | LC_ALL=C sort >/tmp/before
bash -c "$4" || { echo "the install and uninstall block failed"; exit 1; }
find /usr/local | LC_ALL=C sort >/tmp/after
left=$(comm -13 /tmp/before /tmp/after | tr "\n" " ")
gone=$(comm -23 /tmp/before /tmp/after | tr "\n" " ")
{ [ "$left" = "$5" ] && [ -z "$gone" ]; } || { echo "the uninstall left [$left] and took [$gone]; docs/install.md says it leaves [$5]"; exit 1; }
# shellcheck disable=SC2086 # the folders, one a word
[ -z "$(find $left -mindepth 1)" ] || { echo "the folders left are not empty"; exit 1; }
echo "report: what the build needs; with no network, the build and a 0, the suite ($tests); install and uninstall: it leaves ${left% }, empty, as docs/install.md says"
