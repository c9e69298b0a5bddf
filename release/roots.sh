# shellcheck shell=bash
# Fresh minimal Debian systems for the release checks, sourced after
# lib.sh's check_setup: a documented step proves something for a new user only
# where nothing was prepared for it.  Each suite is made once, with
# `mmdebstrap --variant=apt` from Debian's archive, and every run_in_root
# gets a copy of its own that is deleted afterwards.  The machine's own
# apt, dpkg and /usr stay as they were.
#
#   NUMECHO_ROOTS    where the made roots are kept, so that the checks of
#                    one CI run share them; a run must never reuse another
#                    run's.  Unset: a folder of this check's, deleted with it.
#   NUMECHO_MIRROR   Debian's archive, http://deb.debian.org/debian unless set

roots=${NUMECHO_ROOTS:-$work/roots}
mkdir -p "$roots"

# root_tarball SUITE: the path of SUITE's root, made first if it is not
# there.  man-db is the one package added, so that `man` can find a page.
root_tarball() {
  local suite=$1 tarball=$roots/$1.tar
  if [ ! -s "$tarball" ]; then
    # mmdebstrap reads the format from the name's ending.
    mmdebstrap --variant=apt --include=man-db --quiet "$suite" "$roots/$suite.part.tar" \
      "${NUMECHO_MIRROR:-http://deb.debian.org/debian}" >"$work/mmdebstrap-$suite.log" 2>&1 ||
      { cat "$work/mmdebstrap-$suite.log" >&2; fail "mmdebstrap could not make a $suite root"; }
    mv "$roots/$suite.part.tar" "$tarball"
  fi
  printf '%s\n' "$tarball"
}

# new_root SUITE: a fresh copy of SUITE's root, in a folder of its own; its
# path is printed.
new_root() {
  local tarball dir
  tarball=$(root_tarball "$1") || exit 1
  dir=$(mktemp -d "$work/root-$1.XXXXXX")
  tar -xf "$tarball" -C "$dir" || fail "$tarball would not unpack"
  printf '%s\n' "$dir"
}

# in_root DIR SCRIPT ARGUMENTS...: SCRIPT run by bash -Eeuo pipefail as
# root in the system at DIR, with an ERR trap that names its line and
# command, with /proc, /dev and /sys, in a mount namespace of
# its own, so that nothing stays mounted once it ends; the environment is a
# login's, with no terminal, and the network is the machine's, so that
# 127.0.0.1 reaches a server that the check started.
in_root() {
  local dir=$1 script=$2
  shift 2
  # shellcheck disable=SC2016 # the script expands in the namespace, from its arguments
  unshare --mount --propagation private bash -euo pipefail -c '
    dir=$1
    shift
    mount -t proc proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    mount -t sysfs sysfs "$dir/sys"
    exec chroot "$dir" /usr/bin/env -i HOME=/root LOGNAME=root USER=root SHELL=/bin/bash LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      bash -Eeuo pipefail -c "trap '\''echo \"in the root, line \$LINENO: failed with status \$?: \$BASH_COMMAND\" >&2'\'' ERR; cd /root; $1" \
      in-root "${@:2}"
  ' in-namespace "$dir" "$script" "$@"
}

# drop_root DIR: the copy deleted, never crossing into a mount.
drop_root() { rm -rf --one-file-system "$1"; }
