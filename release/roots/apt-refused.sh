# shellcheck shell=bash
# docs/install.md's apt steps where the C library is too old: apt install
# refuses numecho, naming libc6.
#
#   apt-refused.sh PREREQUISITES KEY SOURCE
#
# SOURCE is the block that adds the source, and then installs numecho.
install_line=$(tail -n +2 <<<"$3")
[ "$install_line" = 'apt install numecho' ] || fail "the apt block's second line is not apt install numecho: $install_line"
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$(head -n 1 <<<"$3")"
status=0
bash -euo pipefail -c "$install_line" >/tmp/install.log 2>&1 || status=$?
cat /tmp/install.log
[ "$status" -ne 0 ] || { echo "apt install numecho succeeded"; exit 1; }
grep -q "Depends: libc6 (>= " /tmp/install.log || { echo "the refusal does not name libc6"; exit 1; }
echo "report: apt install numecho refused, status $status: $(grep -m 1 -o "Depends: libc6 .*" /tmp/install.log)"
