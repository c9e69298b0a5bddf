# shellcheck shell=bash
# docs/install.md's apt steps: the prerequisites, man-db as the manual
# page's section installs it, the key, the source and the install; numecho
# runs a 0 and has its page; the purge leaves only what the doc says it
# leaves.
#
#   apt.sh PREREQUISITES KEY SOURCE REMOVE MAN
#
# SOURCE is the block that adds the source, and then installs numecho.
install_line=$(tail -n +2 <<<"$3")
[ "$install_line" = 'apt install numecho' ] || fail "the apt block's second line is not apt install numecho: $install_line"
bash -euo pipefail -c "$1"
no_man
bash -euo pipefail -c "$5"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$(head -n 1 <<<"$3")"
snapshot >/tmp/before
bash -euo pipefail -c "$install_line"
runs_a_zero "numecho from apt" /root/incoming/want numecho
[ "$(command -v numecho)" = /usr/bin/numecho ] || { echo "numecho on PATH is $(command -v numecho)"; exit 1; }
[ "$(man -w numecho)" = /usr/share/man/man1/numecho.1.gz ] || { echo "man -w numecho: $(man -w numecho 2>&1)"; exit 1; }
has_page
# apt asks before it removes a package; the user answers yes.
printf "y\n" | bash -euo pipefail -c "$4"
status=$(dpkg-query -W -f="\${Status}" numecho 2>/dev/null) || true
[ "$status" != "install ok installed" ] || { echo "numecho is still installed"; exit 1; }
snapshot >/tmp/after
if ! cmp -s /tmp/before /tmp/after; then echo "the install and purge changed these:"; diff /tmp/before /tmp/after; exit 1; fi
{ test -f /etc/apt/keyrings/numecho-archive-keyring.gpg && test -f /etc/apt/sources.list.d/numecho.sources &&
  test -f /root/SHA256SUMS && dpkg-query -W curl gpgv man-db >/dev/null; } ||
  { echo "the purge does not leave what docs/install.md says"; exit 1; }
echo "report: the apt steps: numecho runs a 0, man numecho shows its page; apt remove --purge leaves the keyring, the source, curl, gpgv, man-db and the checksums, and nothing else"
