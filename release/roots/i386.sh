# shellcheck shell=bash
# numecho:i386 through multiarch, from docs/install.md's apt source.
#
#   i386.sh PREREQUISITES KEY SOURCE
#
# SOURCE is the block that adds the source, and then installs numecho;
# its first line, the source, is run.
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$(head -n 1 <<<"$3")"
{ dpkg --add-architecture i386 && apt-get update -q >/dev/null && apt-get install -y -q numecho:i386 >/tmp/i386.log 2>&1; } ||
  { cat /tmp/i386.log; exit 1; }
[ "$(dpkg-query -W -f="\${Architecture}" numecho)" = i386 ] || { echo "numecho installed is not the i386 one"; exit 1; }
runs_a_zero "numecho:i386" /root/incoming/want numecho
echo "report: dpkg --add-architecture i386, apt install numecho:i386: it runs a 0"
