# shellcheck shell=bash
# The shell library of the release scripts and of .ci/run, sourced by each:
# strict mode with an ERR trap that names the file, the line and the
# command that failed, and the facts that they share, each read from its
# one place.  Sourcing it defines, and sets the trap; nothing else.
#
#   . "$(dirname "$0")/lib.sh"        (from release/; .ci/run names its path)

set -Eeuo pipefail
trap 'echo "${BASH_SOURCE[0]#"$lib_root"/}:$LINENO: failed with status $?: $BASH_COMMAND" >&2' ERR

# The checkout's physical path, as git gives it.
lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

# fail MESSAGE...: the check that failed, said in words, and out.
fail() {
  echo "${0#"$lib_root"/}: $*" >&2
  exit 1
}

# The version and the release's time, from the top entry of the changelog.
release_version() { dpkg-parsechangelog -l "$lib_root/docs/changelog" -SVersion; }
release_time() { dpkg-parsechangelog -l "$lib_root/docs/changelog" -STimestamp; }

# targets: the rows of packaging/targets, without its comments; read each
# with
#   while read -r name preset triple deb rpm emulator static machine; do
targets() { grep -v '^#' "$lib_root/packaging/targets" | grep .; }

# package_preset DEB: the preset of the Debian (and RPM) package for DEB.
package_preset() { if [ "$1" = amd64 ]; then echo package; else echo "package-$1"; fi; }

# run_here TRIPLE EMULATOR BINARY [ARGUMENTS...]: BINARY of that target run
# on this machine: through EMULATOR, with the target's C library for a
# dynamic one; or itself, through the target's own loader where the C
# library of the target is not this machine's.
run_here() {
  local triple=$1 emulator=$2 binary=$3 loader
  shift 3
  if [ "$emulator" != - ]; then
    "$emulator" -L "/usr/$triple" "$binary" "$@"
    return
  fi
  loader=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  if [ -z "$loader" ] || [ -e "$loader" ]; then
    "$binary" "$@"
  else
    "/usr/$triple/lib/${loader##*/}" --library-path "/usr/$triple/lib" "$binary" "$@"
  fi
}

# placeholder NAME: what packaging/placeholders gives for the setting NAME.
placeholder() {
  sed -n "s/^$1=//p" "$lib_root/packaging/placeholders" | grep . || fail "packaging/placeholders has no $1"
}

# setting NAME: the value of NAME, or its placeholder with a warning.
setting() {
  if [ -n "${!1:-}" ]; then printf '%s\n' "${!1}"; else
    echo "release: warning: $1 is not set; using the placeholder $(placeholder "$1")" >&2
    placeholder "$1"
  fi
}

# A run on a 0, as each binary must write it: with line feeds, and with the
# CR LF of the Windows program.
zero_run=$lib_root/tests/zero-run.txt
zero_run_crlf() { sed 's/$/\r/' "$zero_run"; }

# shellcheck disable=SC2034 # out, root, version and name are for the check that calls it
# check_setup OUT: what each release check starts with: OUT, the version
# and the release's names, a work folder, and a way out that leaves the
# machine as it was, stopping a Wine server that the check started.
check_setup() {
  [ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
  [ -d "$1" ] || fail "$1 is not a folder"
  out=$(cd "$1" && pwd)
  root=$lib_root
  version=$(release_version)
  name=numecho-$version
  work=$(mktemp -d)
  trap check_cleanup EXIT
  cp "$zero_run" "$work/want"
  zero_run_crlf >"$work/want-crlf"
}
check_cleanup() {
  { [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null; } || true
  rm -rf "$work"
}
