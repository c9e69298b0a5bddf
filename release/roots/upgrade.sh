# shellcheck shell=bash
# The previous release's .deb installed from its file, then docs/install.md's
# apt source, and apt upgrade brings this release's.
#
#   upgrade.sh PREVIOUS-DEB PREREQUISITES KEY SOURCE VERSION
#
# SOURCE is the block that adds the source, and then installs numecho;
# its first line, the source, is run.  VERSION is the .deb's of this
# release.
apt-get install -y -q "$1" >/tmp/previous.log 2>&1 || { cat /tmp/previous.log; exit 1; }
old=$(dpkg-query -W -f="\${Version}" numecho)
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$3"
bash -euo pipefail -c "$(head -n 1 <<<"$4")"
apt upgrade -y >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log; exit 1; }
new=$(dpkg-query -W -f="\${Version}" numecho)
[ "$new" = "$5" ] || { cat /tmp/upgrade.log; echo "after apt upgrade, numecho is $new"; exit 1; }
runs_a_zero "numecho after apt upgrade" /root/incoming/want numecho
echo "report: numecho $old from its .deb, then the apt steps and apt upgrade: numecho $new, which runs a 0"
