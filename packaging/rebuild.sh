#!/usr/bin/env bash
# Rebuilds a released .deb from its build record, the .buildinfo beside it,
# and the source tarball, in a fresh Debian root that holds exactly the
# packages the record names, and compares the .deb with the record:
# "reproduced", or what differs.  Every fact of the build is the record's:
# the packages and their versions (and from them the Debian release, by
# base-files), the architectures, the build path, the environment, and the
# .deb's checksum and size.  The source is made from the tarball as
# docs/packaging.md makes it.  Check the tarball's signature first.
#
#   packaging/rebuild.sh BUILDINFO TARBALL
#
# As root on Debian, with mmdebstrap, and Debian's archive at
# NUMECHO_MIRROR (http://deb.debian.org/debian unless set).  A version that
# the archive no longer has stops the rebuild, with apt's own words naming
# the package and the version.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BUILDINFO TARBALL" >&2; exit 2; }
say() { echo "rebuild: $*" >&2; }
die() { say "$*"; exit 1; }
buildinfo=$(realpath "$1")
tarball=$(realpath "$2")
[ -f "$buildinfo" ] || die "no build record $1"
[ -f "$tarball" ] || die "no tarball $2"
mirror=${NUMECHO_MIRROR:-http://deb.debian.org/debian}

# field NAME: the record's one-line field NAME; lines NAME: the lines of its
# field NAME that spans lines, each without its leading space.
field() { sed -n "s/^$1: //p" "$buildinfo"; }
lines() { awk -v name="$1:" '$1 == name { on = 1; next } on && /^ / { sub(/^ /, ""); print; next } { on = 0 }' "$buildinfo"; }

build_arch=$(field Build-Architecture)
host_arch=$(field Architecture)
build_path=$(field Build-Path)
{ [ -n "$build_arch" ] && [ -n "$host_arch" ] && [ -n "$build_path" ]; } ||
  die "$1 lacks Build-Architecture, Architecture or Build-Path"
[ "$(dpkg --print-architecture)" = "$build_arch" ] ||
  die "$1 was built on $build_arch; rebuild it on a $build_arch machine, not $(dpkg --print-architecture)"
# The record lists what the build installed for itself; the cross compiler
# of a build for another architecture is not among it.
[ "$host_arch" = "$build_arch" ] ||
  die "$1 is a build for $host_arch on $build_arch, and a build record names no cross compiler: only a .deb built for the machine's own architecture can be rebuilt from its record alone"

read -r want_sum want_size deb < <(lines Checksums-Sha256 | awk '$3 ~ /[.]deb$/') || true
[ -n "${deb:-}" ] || die "$1 gives no checksum of a .deb"

# The packages, each at its version: "name (= version)," becomes
# "name=version".
packages=$(lines Installed-Build-Depends | sed -E 's/^([^ ]+) \(= ([^)]+)\),?$/\1=\2/')
[ -n "$packages" ] || die "$1 lists no Installed-Build-Depends"
# base-files' version begins with the Debian release's number.
release=$(sed -n 's/^base-files=\([0-9]*\)[.].*/\1/p' <<<"$packages")
case $release in
11) suite=bullseye ;;
12) suite=bookworm ;;
13) suite=trixie ;;
*) die "$1 names base-files of no Debian release this script knows: ${release:-none}" ;;
esac

# The environment, NAME="VALUE" a line.
environment=()
while IFS= read -r line; do
  [[ "$line" =~ ^([A-Z_][A-Z0-9_]*)=\"(.*)\"$ ]] || die "$1: an Environment line that is not NAME=\"VALUE\": $line"
  environment+=("${BASH_REMATCH[1]}=${BASH_REMATCH[2]}")
done < <(lines Environment)

top=$(tar -tzf "$tarball" | sed -n '1s,/.*,,p')
[ "$(basename "$build_path")" = "$top" ] || die "the record's Build-Path, $build_path, is not the tarball's folder, $top"
parent=$(dirname "$build_path")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say "a fresh $suite root of the record's $(wc -l <<<"$packages") packages, then the build in $build_path"
# shellcheck disable=SC2016 # $1 is the root, in mmdebstrap's hooks
mmdebstrap --variant=essential --include="$(tr '\n' ',' <<<"$packages")" \
  --customize-hook="mkdir -p \"\$1$parent\"" \
  --customize-hook="copy-in $tarball $parent" \
  --customize-hook='chroot "$1" bash -euc "cd '"$parent"' && tar -xzf '"$(basename "$tarball")"' && cd '"$top"' &&
    cp -r packaging/debian debian && packaging/make-debian-changelog.sh <docs/changelog >debian/changelog &&
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root '"${environment[*]@Q}"' dpkg-buildpackage -b -us -uc" >'"$work"'/build.log 2>&1' \
  --customize-hook="copy-out $parent/$deb $work" \
  "$suite" /dev/null "$mirror" >"$work/mmdebstrap.log" 2>&1 || {
  # apt's errors name a package or version that the archive does not have.
  if grep -E '^E: ' "$work/mmdebstrap.log" | grep -vE '^E: (setup failed|mmdebstrap failed)' >&2; then
    die "the root of the record's packages could not be made"
  fi
  tail -n 25 "$work/mmdebstrap.log" "$work/build.log" 2>/dev/null >&2
  die "the rebuild failed"
}

read -r got_sum _ < <(sha256sum "$work/$deb")
got_size=$(stat -c %s "$work/$deb")
cp "$work/$deb" "./rebuilt-$deb"
if [ "$got_sum" = "$want_sum" ] && [ "$got_size" = "$want_size" ]; then
  echo "reproduced: $deb, $got_size bytes, SHA-256 $got_sum"
else
  echo "differs: $deb, rebuilt as ./rebuilt-$deb: $got_size bytes, SHA-256 $got_sum; the record says $want_size bytes, SHA-256 $want_sum"
  exit 1
fi
