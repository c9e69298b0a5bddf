# shellcheck shell=bash
# docs/packaging.md's blocks, /root/guide/SECTION-N.sh, pasted one after
# another by one shell in /root/packaging, as a packager pastes them, each
# one's output in SECTION-N.sh.log, and each one started in that folder,
# whatever folder the one before it left, since the guide says that every
# block runs there; then the check's own script,
# /root/guide/then, in the same shell, from that folder, given the ARGUMENTS, its
# output in SECTION-then.sh.log (release/check-sources.sh).  A failure
# names the block, its line and its command.
#
#   guide.sh SECTION ARGUMENTS...
trap 'echo "${BASH_SOURCE[0]##*/}, line $LINENO: failed with status $?: $BASH_COMMAND" >&2' ERR
# guide_line PATTERN: the one line of the section's blocks that grep's
# PATTERN matches, for the check's script to run again on what the guide
# must refuse; none, or more than one, fails, saying so.
guide_line() {
  local line
  line=$(cat /root/guide/*.sh | grep -e "$1") || true
  { [ -n "$line" ] && [ "$(wc -l <<<"$line")" -eq 1 ]; } || { echo "the guide's blocks have not one line that matches $1: [$line]"; return 1; }
  printf '%s\n' "$line"
}
cd /root/packaging || exit
for block in /root/guide/*.sh; do
  cd /root/packaging || exit
  # shellcheck source=/dev/null # the guide's block, written there by the check
  . "$block" >"$block.log" 2>&1
done
cd /root/packaging || exit
# shellcheck source=/dev/null # one of this folder's scripts, or nothing
. /root/guide/then "${@:2}" >"/root/guide/$1-then.sh.log" 2>&1
