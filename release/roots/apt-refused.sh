# shellcheck shell=bash
# docs/install.md's apt steps where the C library is too old: apt install
# refuses numecho, by apt's words for a libc6 older than numecho asks for.
#
#   apt-refused.sh PREREQUISITES KEY SOURCE
#
# SOURCE is the block that adds the source, and then installs numecho.
install_line=$(tail -n +2 <<<"$3")
[ "$install_line" = 'apt install numecho' ] || fail "the apt block's second line is not apt install numecho: $install_line"
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$(head -n 1 <<<"$3")"
said=$(refused "apt install numecho" /tmp/install.log \
  $'said:Depends: libc6 \\(>= [0-9.]+\\) but [^ ]+ is to be installed$\n^E: Unable to correct problems, you have held broken packages\\.$' \
  bash -euo pipefail -c "$install_line")
cat /tmp/install.log
echo "report: $said"
