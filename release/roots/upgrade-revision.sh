# shellcheck shell=bash
# apt takes the .deb of revision TWO as an upgrade of the one of revision
# ONE, both in /root (.ci/run's revision_two).
#
#   upgrade-revision.sh ONE TWO
apt-get install -y "./numecho_$1_amd64.deb" >/root/one.log 2>&1 || { cat /root/one.log; exit 1; }
apt-get install -y "./numecho_$2_amd64.deb" >/root/two.log 2>&1 || { cat /root/two.log; exit 1; }
grep -F "Unpacking numecho ($2) over ($1)" /root/two.log
[ "$(dpkg-query -W -f "\${Version}" numecho)" = "$2" ] || { echo "numecho is at $(dpkg-query -W -f "\${Version}" numecho)"; exit 1; }
