# shellcheck shell=bash
# docs/install.md's package file, installed from the folder it was downloaded
# to, and removed again.
#
#   package.sh PACKAGE-STEPS
cd /root/incoming || exit
bash -euo pipefail -c "$1" >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
runs_a_zero "numecho from the package file" /root/incoming/want numecho
apt remove --purge -y numecho >/dev/null 2>&1
test ! -e /usr/bin/numecho || { echo "apt remove --purge left /usr/bin/numecho"; exit 1; }
echo "report: apt install of the .deb file: numecho runs a 0; apt remove --purge removes it"
