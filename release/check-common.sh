# What release/check.sh, check-channels.sh and check-readme.sh share, sourced
# by each with its arguments: OUT, the version and names, a work folder, and
# a way out that leaves the machine as it was: a Wine server that a check
# started is stopped.
#
#   . release/check-common.sh OUT
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt")
name=numecho-$version
work=$(mktemp -d)
cleanup() {
  { [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*" >&2; exit 1; }

# A run on a 0, as each binary must write it: with line feeds, and with the
# CR LF of the Windows program.
lines=('Frib and 31 yeah!!!!!' 'GIVE ME YOU MADDA!' 'C:Hoob! num[1] = 0 yeah!!!!!' "GIVE ME YOU MADDA 'GAIN!"
       'C:NO DAS GAYYYYYYEEEEEE YO. Yo die.')
printf '%s\n' "${lines[@]}" >"$work/want"
printf '%s\r\n' "${lines[@]}" >"$work/want-crlf"
