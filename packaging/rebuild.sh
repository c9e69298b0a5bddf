#!/usr/bin/env bash
# Rebuilds a released .deb from its build record, the .buildinfo beside it,
# and the Debian source package, in a fresh Debian root that holds exactly
# the packages the record names, and compares the .deb with the record:
# "reproduced", or what differs.  Every fact of the build is the record's:
# the packages and their versions (and from them the Debian release, by
# base-files, and the architectures of the root), the architecture built
# for, the build path, the environment, and the .deb's checksum and size.
#
# Nothing is built from a file that the keyring does not vouch for: the
# record's and the .dsc's signatures, the orig tarball's detached one
# beside it, and every file of the .dsc against its sums are checked
# first, and the fields are read from what gpgv verified, not from the
# files as they lie, which may carry unsigned lines around the signed
# text.  dpkg-source -x checks the sums again in the root.
#
#   packaging/rebuild.sh --keyring KEYRING [--keep] BUILDINFO DSC
#
# KEYRING is the release key, as gpgv takes it.  The rebuilt .deb is kept
# as ./rebuilt-DEB where it differs, for a look at what differs, and with
# --keep where it is reproduced too.
#
# As root on Debian, with mmdebstrap, and Debian's archive at
# NUMECHO_MIRROR (http://deb.debian.org/debian unless set).  A version that
# the archive no longer has stops the rebuild, with apt's own words naming
# the package and the version; a build that fails in the root stops it with
# the last lines of the build's log.  A .deb built for another
# architecture than the machine's is rebuilt by the same cross compiler,
# which its record names among the root's packages.
set -euo pipefail

usage() { echo "usage: $0 --keyring KEYRING [--keep] BUILDINFO DSC" >&2; exit 2; }
keyring='' keep=''
while [ $# -gt 0 ]; do
  case $1 in
  --keyring) [ $# -ge 2 ] || usage; keyring=$2; shift 2 ;;
  --keep) keep=1; shift ;;
  -*) usage ;;
  *) break ;;
  esac
done
{ [ $# -eq 2 ] && [ -n "$keyring" ]; } || usage
say() { echo "rebuild: $*" >&2; }
die() { say "$*"; exit 1; }
[ -f "$keyring" ] || die "no keyring $keyring"
[ -f "$1" ] || die "no build record $1"
[ -f "$2" ] || die "no source package $2"
keyring_name=$keyring
keyring=$(realpath "$keyring")
buildinfo_name=$1 dsc_name=$2
dsc=$(realpath "$2")
sources=$(dirname "$dsc")
mirror=${NUMECHO_MIRROR:-http://deb.debian.org/debian}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# verify NAME GPGV-ARGUMENTS...: gpgv with the keyring, or its own words
# and a line that names the file, and the rebuild stops.
verify() {
  local name=$1
  shift
  gpgv --keyring "$keyring" "$@" >"$work/gpgv.log" 2>&1 || {
    cat "$work/gpgv.log" >&2
    die "$name: the signature does not verify with $keyring_name; nothing was built"
  }
}
verify "$buildinfo_name" --output "$work/buildinfo" "$1"
verify "$dsc_name" --output "$work/dsc" "$dsc"
buildinfo=$work/buildinfo

# field NAME [FILE]: the record's one-line field NAME, or FILE's; lines
# NAME [FILE]: the lines of the field NAME that spans lines, each without
# its leading space.  Both read what gpgv verified.
field() { sed -n "s/^$1: //p" "${2:-$buildinfo}"; }
lines() { awk -v name="$1:" '$1 == name { on = 1; next } on && /^ / { sub(/^ /, ""); print; next } { on = 0 }' "${2:-$buildinfo}"; }

# The record must be of this source package: another's would only differ.
# A binary-only build's names the source's version beside its name.
read -r record_source record_version < <(field Source) || true
record_version=${record_version#(}
record_version=${record_version%)}
[ -n "$record_version" ] || record_version=$(field Version)
[ "$record_source $record_version" = "$(field Source "$work/dsc") $(field Version "$work/dsc")" ] ||
  die "$buildinfo_name records the build of $record_source $record_version, and $dsc_name is $(field Source "$work/dsc") $(field Version "$work/dsc"); nothing was built"

# Each orig tarball's detached signature, which the .dsc names too; then
# every file of the .dsc, beside it, at its size and SHA-256.
dsc_files=()
while read -r _ _ file; do
  [ -f "$sources/$file" ] || die "$dsc_name names $file, which is not beside it; nothing was built"
  dsc_files+=("$file")
done < <(lines Checksums-Sha256 "$work/dsc")
[ ${#dsc_files[@]} -gt 0 ] || die "$dsc_name names no files"
origs=0
for file in "${dsc_files[@]}"; do
  [[ "$file" =~ [.]orig(-[a-zA-Z0-9-]+)?[.]tar[.][a-z0-9]+$ ]] || continue
  [[ " ${dsc_files[*]} " == *" $file.asc "* ]] || die "$dsc_name gives $file no signature, $file.asc; nothing was built"
  verify "$file" "$sources/$file.asc" "$sources/$file"
  origs=$((origs + 1))
done
while read -r sum size file; do
  read -r got _ < <(sha256sum "$sources/$file")
  got_size=$(stat -c %s "$sources/$file")
  { [ "$got" = "$sum" ] && [ "$got_size" = "$size" ]; } ||
    die "$file: $got_size bytes, SHA-256 $got, where $dsc_name says $size bytes, SHA-256 $sum; nothing was built"
done < <(lines Checksums-Sha256 "$work/dsc")
[ "$origs" -gt 0 ] || die "$dsc_name names no orig tarball; nothing was built"

build_arch=$(field Build-Architecture)
host_arch=$(field Architecture)
build_path=$(field Build-Path)
{ [ -n "$build_arch" ] && [ -n "$host_arch" ] && [ -n "$build_path" ]; } ||
  die "$buildinfo_name lacks Build-Architecture, Architecture or Build-Path"
[ "$(dpkg --print-architecture)" = "$build_arch" ] ||
  die "$buildinfo_name was built on $build_arch; rebuild it on a $build_arch machine, not $(dpkg --print-architecture)"

read -r want_sum want_size deb < <(lines Checksums-Sha256 | awk '$3 ~ /[.]deb$/') || true
[ -n "${deb:-}" ] || die "$buildinfo_name gives no checksum of a .deb"

# The packages, each at its version: "name[:arch] (= version)," becomes
# "name[:arch]=version"; the architectures that they name are the root's.
packages=$(lines Installed-Build-Depends | sed -E 's/^([^ ]+) \(= ([^)]+)\),?$/\1=\2/')
[ -n "$packages" ] || die "$buildinfo_name lists no Installed-Build-Depends"
foreign=$(sed -n 's/^[^:=]*:\([a-z0-9]*\)=.*/\1/p' <<<"$packages" | LC_ALL=C sort -u | paste -sd,)
architectures=$build_arch${foreign:+,$foreign}
# A build for another architecture needs its cross compiler, which a
# record names only where the root's whole list was written into it, as
# the release has written it since 1.7.0; dpkg-genbuildinfo's own list is
# what the build needed on the machine's architecture alone.
if [ "$host_arch" != "$build_arch" ] && ! grep -q "^crossbuild-essential-$host_arch=" <<<"$packages"; then
  die "$buildinfo_name is a build for $host_arch on $build_arch, and its record names no cross compiler (crossbuild-essential-$host_arch): it lists only what the build needed on $build_arch, which cannot make a root that builds it"
fi
# base-files' version begins with the Debian release's number.
release=$(sed -n 's/^base-files=\([0-9]*\)[.].*/\1/p' <<<"$packages")
case $release in
11) suite=bullseye ;;
12) suite=bookworm ;;
13) suite=trixie ;;
*) die "$buildinfo_name names base-files of no Debian release this script knows: ${release:-none}" ;;
esac

# The environment, NAME="VALUE" a line.
environment=()
while IFS= read -r line; do
  [[ "$line" =~ ^([A-Z_][A-Z0-9_]*)=\"(.*)\"$ ]] || die "$buildinfo_name: an Environment line that is not NAME=\"VALUE\": $line"
  environment+=("${BASH_REMATCH[1]}=${BASH_REMATCH[2]}")
done < <(lines Environment)

# The source package and its files, copied in beside the build path.
parent=$(dirname "$build_path")
copy_in=(--customize-hook="copy-in $dsc $parent")
for file in "${dsc_files[@]}"; do
  copy_in+=(--customize-hook="copy-in $sources/$file $parent")
done
say "a fresh $suite root of the record's $(wc -l <<<"$packages") packages for $architectures, then the build for $host_arch in $build_path"
# shellcheck disable=SC2016 # $1 is the root, in mmdebstrap's hooks
mmdebstrap --variant=essential --architectures="$architectures" --include="$(tr '\n' ',' <<<"$packages")" \
  --customize-hook="mkdir -p \"\$1$parent\"" \
  "${copy_in[@]}" \
  --customize-hook='chroot "$1" bash -euc "cd '"$parent"' && dpkg-source -x '"$(basename "$dsc")"' '"$build_path"' && cd '"$build_path"' &&
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root '"${environment[*]@Q}"' dpkg-buildpackage -a '"$host_arch"' -b -us -uc" >'"$work"'/build.log 2>&1' \
  --customize-hook="copy-out $parent/$deb $work" \
  "$suite" /dev/null "$mirror" >"$work/mmdebstrap.log" 2>&1 || {
  # The build hook writes its log once the root is made: a failure before
  # it is the root's, and apt's errors name a package or version that the
  # archive does not have; after it, the tools' own last words are at the
  # log's end.
  if [ -e "$work/build.log" ]; then
    tail -n 25 "$work/build.log" >&2
    die "the build in the root failed, or made no $deb; above are the last lines of its log"
  fi
  if grep -E '^E: ' "$work/mmdebstrap.log" | grep -vE '^E: (setup failed|mmdebstrap failed)' >&2; then
    die "the root of the record's packages could not be made"
  fi
  tail -n 25 "$work/mmdebstrap.log" >&2
  die "mmdebstrap failed before the build; above are the last lines of its log"
}

read -r got_sum _ < <(sha256sum "$work/$deb")
got_size=$(stat -c %s "$work/$deb")
if [ "$got_sum" = "$want_sum" ] && [ "$got_size" = "$want_size" ]; then
  [ -z "$keep" ] || cp "$work/$deb" "./rebuilt-$deb"
  echo "reproduced: $deb, $got_size bytes, SHA-256 $got_sum${keep:+, kept as ./rebuilt-$deb}"
else
  cp "$work/$deb" "./rebuilt-$deb"
  echo "differs: $deb, rebuilt as ./rebuilt-$deb: $got_size bytes, SHA-256 $got_sum; the record says $want_size bytes, SHA-256 $want_sum"
  exit 1
fi
