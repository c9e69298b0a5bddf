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
# The Debian package's version, with the revision that its changelog gives.
deb_version() { "$lib_root/packaging/make-debian-changelog.sh" <"$lib_root/docs/changelog" | dpkg-parsechangelog -l - -SVersion; }

# targets: the rows of packaging/targets, without its comments; read each
# with
#   while read -r name preset triple deb rpm emulator static machine; do
targets() { grep -v '^#' "$lib_root/packaging/targets" | grep .; }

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

# setting NAME: the value of NAME, or its placeholder with a warning;
# publisher_value NAME: the same, as a check reads it, without one.
publisher_value() { if [ -n "${!1:-}" ]; then printf '%s\n' "${!1}"; else placeholder "$1"; fi; }
setting() {
  [ -n "${!1:-}" ] || echo "release: warning: $1 is not set; using the placeholder $(placeholder "$1")" >&2
  publisher_value "$1"
}

# A run on a 0, as each binary must write it: with line feeds, and with the
# CR LF of the Windows program.
zero_run=$lib_root/tests/zero-run.txt
zero_run_crlf() { sed 's/$/\r/' "$zero_run"; }

# free_port: a TCP port on 127.0.0.1 that nothing listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# serve_folder FOLDER URL: FOLDER served over HTTP on 127.0.0.1, at URL's
# port, until the check ends, which stops the server by its PID
# (check_cleanup); URL answers once the call returns.  Whatever answered
# there already would be what the check fetches, so that is refused.
serve_folder() {
  local folder=$1 url=$2 port
  [[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/ ]] || fail "$url is not an address on 127.0.0.1"
  port=${BASH_REMATCH[1]}
  if curl -fs -o /dev/null "$url" 2>/dev/null; then fail "something already answers at $url"; fi
  python3 -m http.server --bind 127.0.0.1 --directory "$folder" "$port" >"$work/http-$port.log" 2>&1 &
  served_by+=("$!")
  for _ in $(seq 50); do
    curl -fs -o /dev/null "$url" 2>/dev/null && return
    kill -0 "${served_by[-1]}" 2>/dev/null || { cat "$work/http-$port.log" >&2; fail "the HTTP server on port $port did not start"; }
    sleep 0.2
  done
  fail "nothing answers at $url"
}

# runs_a_zero LABEL WANT COMMAND...: COMMAND, given a 0, exits 0 having
# written WANT and nothing on standard error.
runs_a_zero() {
  local label=$1 want=$2
  shift 2
  printf '0\n' | "$@" >"$work/got" 2>"$work/err" || fail "$label: given a 0, it exited with status $?"
  { cmp "$work/got" "$want" && [ ! -s "$work/err" ]; } || fail "$label: not the expected run on a 0"
  echo "$label: runs a 0, exact output"
}

# shellcheck disable=SC2034 # out, root, version, deb_version and name are for the check that calls it
# check_setup OUT: what each release check starts with: OUT, the versions
# and the release's names, a work folder, and a way out that leaves the
# machine as it was, stopping a Wine server that the check started.
check_setup() {
  [ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
  [ -d "$1" ] || fail "$1 is not a folder"
  out=$(cd "$1" && pwd)
  root=$lib_root
  version=$(release_version)
  deb_version=$(deb_version)
  name=numecho-$version
  work=$(mktemp -d)
  served_by=()
  trap check_cleanup EXIT
  cp "$zero_run" "$work/want"
  zero_run_crlf >"$work/want-crlf"
}
check_cleanup() {
  [ ${#served_by[@]} -eq 0 ] || kill "${served_by[@]}" 2>/dev/null || true
  { [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null; } || true
  rm -rf "$work"
}
