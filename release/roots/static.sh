# shellcheck shell=bash
# docs/install.md's static binary, unpacked and run where it lies; then
# man-db, as the manual page's section installs it, the static tarball
# README's install line, and its remove line.
#
#   static.sh STATIC-STEPS INSTALL REMOVE TARBALL NAME MAN
mkdir /root/downloads && cd /root/downloads && cp "/root/incoming/$4" .
runs_a_zero "the static block" /root/incoming/want bash -c "$1"
no_man
bash -euo pipefail -c "$6" >/tmp/man-db.log 2>&1 || { cat /tmp/man-db.log; echo "the manual page's apt line failed"; exit 1; }
cd "$5-linux-x86_64" || exit
bash -c "$2" || { echo "the tarball README's install line failed"; exit 1; }
cd / || exit
runs_a_zero /usr/local/bin/numecho /root/incoming/want /usr/local/bin/numecho
[ "$(command -v numecho)" = /usr/local/bin/numecho ] || { echo "numecho on PATH is $(command -v numecho)"; exit 1; }
[ "$(readlink -f "$(man -w numecho)")" = /usr/local/share/man/man1/numecho.1 ] || { echo "man -w numecho: $(man -w numecho 2>&1)"; exit 1; }
has_page
bash -c "$3" || { echo "the tarball README's remove line failed"; exit 1; }
for f in /usr/local/bin/numecho /usr/local/share/man/man1/numecho.1; do
  [ ! -e "$f" ] || { echo "the remove line left $f"; exit 1; }
done
[ -d /usr/local/share/man/man1 ] || { echo "the remove line took /usr/local/share/man/man1 with it"; exit 1; }
echo "report: unpacked and run: a 0; the README's install line: /usr/local/bin/numecho runs a 0, man numecho shows its page; its remove line: both gone, the folders kept"
