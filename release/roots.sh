# shellcheck shell=bash
# Fresh Debian systems, made from Debian's archive by mmdebstrap: minimal
# ones (--variant=apt) for the release checks, since a documented step
# proves something for a new user only where nothing was prepared for it,
# a packager's (--variant=buildd, nothing added) for the packaging guide's,
# and the build root of the release's .debs (--variant=buildd).  Sourced
# where $work is set, after lib.sh's check_setup in a check.  Each is made
# once, and every new_root is a copy of its own, deleted afterwards.  The
# machine's own apt, dpkg and /usr stay as they were.
#
#   NUMECHO_ROOTS    where the made roots are kept, so that the release and
#                    the checks of one CI run share them; a run must never
#                    reuse another run's.  Unset: a folder of the run's own.
#   NUMECHO_MIRROR   Debian's archive, http://deb.debian.org/debian unless set

roots=${NUMECHO_ROOTS:-$work/roots}
mkdir -p "$roots"

# made_once TARBALL COMMAND...: TARBALL, made by COMMAND as TARBALL.part.tar
# unless it is there already; one maker at a time, so that a check that
# needs a root which the run is still making in the background waits for
# it rather than making it a second time beside it.
made_once() {
  local tarball=$1 lock
  shift
  exec {lock}>"$tarball.lock"
  flock "$lock"
  if [ ! -s "$tarball" ]; then
    "$@"
    mv "$tarball.part.tar" "$tarball"
  fi
  exec {lock}>&-
}

# root_tarball SUITE: the path of SUITE's root, made first if it is not
# there; SUITE-buildd names a packager's.  Nothing is added to a user's,
# not even man-db: what a step needs, its doc must install.
root_tarball() {
  local root=$1
  made_once "$roots/$root.tar" make_root "$root"
  printf '%s\n' "$roots/$root.tar"
}
make_root() {
  local root=$1 suite=${1%-buildd} options=(--variant=apt)
  [ "$suite" = "$root" ] || options=(--variant=buildd)
  # mmdebstrap reads the format from the name's ending.
  mmdebstrap "${options[@]}" --quiet "$suite" "$roots/$root.tar.part.tar" \
    "${NUMECHO_MIRROR:-http://deb.debian.org/debian}" >"$work/mmdebstrap-$root.log" 2>&1 ||
    { cat "$work/mmdebstrap-$root.log" >&2; fail "mmdebstrap could not make a $root root"; }
}

# build_root_tarball ARCH...: the path of a root of Debian 12, the system
# the released .debs are built for, that builds them for each ARCH, the
# first being this machine's: debhelper and CMake, and for every other
# ARCH Debian's cross compilers and that ARCH's C and C++ libraries
# through multiarch, as Debian's own cross builds install them; faketime,
# for the build record's date.  Made first if it is not there.
build_root_tarball() {
  local tarball
  tarball=$roots/bookworm-build-$(IFS=-; echo "$*").tar
  [ "$1" = "$(dpkg --print-architecture)" ] || fail "the build root's first architecture, $1, is not this machine's"
  made_once "$tarball" make_build_root "$tarball" "$@"
  printf '%s\n' "$tarball"
}
make_build_root() {
  local tarball=$1 include=debhelper,cmake,faketime arch
  shift
  for arch in "${@:2}"; do include=$include,crossbuild-essential-$arch,libstdc++-12-dev:$arch; done
  mmdebstrap --variant=buildd --architectures="$(IFS=,; echo "$*")" --include="$include" --quiet \
    bookworm "$tarball.part.tar" "${NUMECHO_MIRROR:-http://deb.debian.org/debian}" >"$work/mmdebstrap-build.log" 2>&1 ||
    { cat "$work/mmdebstrap-build.log" >&2; fail "mmdebstrap could not make the build root for $*"; }
}

# make_every_root: every root that a release and its checks use, made side
# by side; a failure is left for the check that needs the root to meet
# again and report.
make_every_root() {
  local debs suite
  column_into debs deb
  for suite in bullseye bookworm trixie bookworm-buildd trixie-buildd; do root_tarball "$suite" >/dev/null & done
  build_root_tarball "${debs[@]}" >/dev/null &
  wait
}

# new_root SUITE: a fresh copy of SUITE's root, or of the root in the
# tarball SUITE, in a folder of its own; its path is printed.
new_root() {
  local tarball dir
  if [ -f "$1" ]; then tarball=$1; else tarball=$(root_tarball "$1") || exit 1; fi
  dir=$(mktemp -d "$work/root-$(basename "$1" .tar).XXXXXX")
  tar -xf "$tarball" -C "$dir" || fail "$tarball would not unpack"
  printf '%s\n' "$dir"
}

# in_root DIR SCRIPT ARGUMENTS...: SCRIPT run by bash -Eeuo pipefail as
# root in the system at DIR, with an ERR trap that names its line and
# command, with /proc, /dev, /sys and the kernel's cgroups, in a mount
# namespace of its own, so that nothing stays mounted once it ends; the
# environment is a login's, with no terminal, and the network is the
# machine's, so that 127.0.0.1 reaches a server that the check started.
# DIR is a mount of its own there, as podman's storage needs its root to
# be; the cgroups are mounted from here, since a minimal root has no mount
# command, and podman's runtime wants them there even where it makes none.
# The mounts are -n, as every mount of the release's is, so that mount
# makes no /run/mount on the machine.
in_root() {
  local dir=$1 script=$2
  shift 2
  # shellcheck disable=SC2016 # the script expands in the namespace, from its arguments
  unshare --mount --propagation private bash -euo pipefail -c '
    dir=$1
    shift
    mount -n --bind "$dir" "$dir"
    mount -n -t proc proc "$dir/proc"
    mount -n --rbind /dev "$dir/dev"
    mount -n -t sysfs sysfs "$dir/sys"
    mount -n -t cgroup2 cgroup2 "$dir/sys/fs/cgroup"
    exec chroot "$dir" /usr/bin/env -i HOME=/root LOGNAME=root USER=root SHELL=/bin/bash LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      bash -Eeuo pipefail -c "trap '\''echo \"in the root, line \$LINENO: failed with status \$?: \$BASH_COMMAND\" >&2'\'' ERR; cd /root; $1" \
      in-root "${@:2}"
  ' in-namespace "$dir" "$script" "$@"
}

# drop_root DIR: the copy deleted, never crossing into a mount.
drop_root() { rm -rf --one-file-system "$1"; }

# --- the scenarios: release/roots/scenarios ----------------------------
# The table says, for each check, what runs in which root, with which
# doc blocks; the scripts are files of release/roots, run there as they
# stand, and checked by tools/lint.sh with the rest.
# shellcheck disable=SC2154 # lib_root: lib.sh's, sourced first
scenarios_dir=$lib_root/release/roots

# load_scenarios CHECK: scenario_rows, CHECK's rows of the table, each
# one's columns after the check joined by the unit separator, $'\x1f'.
# A row short of a column, a script that is not there, and a check with
# no row fail: a loop over no rows would pass having run nothing.
load_scenarios() {
  local check=$1 line columns=() row=() rows=() i
  scenario_rows=()
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" =~ ^[[:space:]]*(#|$) ]]; then continue; fi
    IFS='|' read -r -a columns <<<"$line"
    for i in "${!columns[@]}"; do
      columns[i]=${columns[i]#"${columns[i]%%[![:space:]]*}"}
      columns[i]=${columns[i]%"${columns[i]##*[![:space:]]}"}
    done
    if [[ "$line" =~ ^[[:space:]]+\| ]]; then
      [ ${#row[@]} -gt 0 ] || fail "release/roots/scenarios: a continued line with no row above it: $line"
      row+=("${columns[@]:1}")
    else
      [ ${#row[@]} -eq 0 ] || rows+=("$(printf '%s\x1f' "${row[@]}")")
      row=("${columns[@]}")
    fi
  done <"$scenarios_dir/scenarios"
  [ ${#row[@]} -eq 0 ] || rows+=("$(printf '%s\x1f' "${row[@]}")")
  for line in "${rows[@]}"; do
    IFS=$'\x1f' read -r -a row <<<"$line"
    { [ ${#row[@]} -ge 4 ] && [ -n "${row[1]}" ] && [ -n "${row[2]}" ]; } ||
      fail "release/roots/scenarios: a row without its check, suite, label and script: ${row[*]}"
    [ "${row[3]}" = - ] || { [[ "${row[3]}" =~ ^[a-z0-9-]+\.sh$ ]] && [ -f "$scenarios_dir/${row[3]}" ]; } ||
      fail "release/roots/scenarios: ${row[3]} is not a script of release/roots"
    if [ "${row[0]}" = "$check" ]; then scenario_rows+=("${line#*$'\x1f'}"); fi
  done
  [ ${#scenario_rows[@]} -gt 0 ] || fail "release/roots/scenarios has no row for $check"
}

# scenario_row LABEL: the one row of scenario_rows with that label, its
# columns in the array row.
scenario_row() {
  local line match='' count=0
  for line in "${scenario_rows[@]}"; do
    IFS=$'\x1f' read -r -a row <<<"$line"
    if [ "${row[1]}" = "$1" ]; then match=$line count=$((count + 1)); fi
  done
  [ "$count" -eq 1 ] || fail "release/roots/scenarios has $count rows labelled $1, not one"
  IFS=$'\x1f' read -r -a row <<<"$match"
}

# scenario_argument DIR COLUMN: what an argument column of the table
# stands for (release/roots/scenarios says how it is written), for a root
# at DIR; a block is taken with the release address scenario_url, a value
# from scenario_values, a file from scenario_files.  One that is not there
# fails.  Its caller may test it, so that the proof says that failure
# and not the line that called it: each step's failure is said here.
scenario_argument() {
  local dir=$1 column=$2 doc file
  case $column in
  '$'*)
    [ -n "${scenario_values[${column#\$}]+set}" ] || fail "release/roots/scenarios names $column, which the check does not give"
    printf '%s\n' "${scenario_values[${column#\$}]}"
    ;;
  @*)
    file=${scenario_files[${column#@}]:-}
    [ -f "$file" ] || fail "release/roots/scenarios names $column, which the check does not give"
    { mkdir -p "$dir/root/incoming" && cp "$file" "$dir/root/incoming/"; } || fail "$file could not be copied into the root"
    printf '/root/incoming/%s\n' "$(basename "$file")"
    ;;
  *': '*)
    doc=${column%%: *}
    file=${scenario_docs[$doc]:-$lib_root/$doc}
    [ -f "$file" ] || fail "release/roots/scenarios names $doc, which is not a file"
    # shellcheck disable=SC2154 # the check's
    doc_block_for "$scenario_url" "$file" "${column#*: }"
    ;;
  *) fail "release/roots/scenarios: $column is neither FILE: TEXT, \$NAME nor @NAME" ;;
  esac
}

# root_scripts DIR: release/roots' scripts in DIR's /root/roots, with
# lib.sh's fail, runs_a_zero and refused, as lib.sh defines them, in
# lib.sh there.
root_scripts() {
  mkdir -p "$1/root/roots"
  cp "$scenarios_dir"/*.sh "$1/root/roots/"
  printf 'lib_root=/\n%s\n' "$(declare -f fail runs_a_zero crash_said refused)" >"$1/root/roots/lib.sh"
}
