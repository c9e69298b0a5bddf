#!/usr/bin/env bash
# Makes every artifact of a release into OUT, from the committed tree:
#   numecho-VERSION.tar.gz                 the source, as `git archive` gives it
#   numecho-VERSION-linux-ARCH.tar.gz      a static binary, with its manual page,
#                                          README, LICENSE and changelog, for
#                                          x86_64, aarch64, i686, armhf, riscv64
#   numecho_VERSION_ARCH.deb               amd64, arm64, i386, armhf
#   numecho-VERSION-1.ARCH.rpm             x86_64, aarch64
#   numecho-VERSION-win64.zip              the Windows program
#   SHA256SUMS                             over all of them
# Everything is built from the source tarball, in a folder of its own, with
# the time taken from docs/changelog: two runs give the same bytes, from any
# folder, at any umask and on any day.  It installs nothing: the packages
# that .ci/run installs are what it needs.
#
#   release/run.sh OUT
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: release/run.sh OUT" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
# Everything comes from the committed tree, so there must be one, with
# nothing changed: checked before OUT is touched.
top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) || top=
if [ "$top" != "$root" ]; then
  echo "release: $root is not a git checkout of numecho; make a release from a clone of the repository" >&2
  exit 1
fi
changes=$(git -C "$root" status --porcelain --untracked-files=no)
if [ -n "$changes" ]; then
  echo "release: the tree has changes that are not committed" >&2
  exit 1
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt")
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/docs/changelog" -STimestamp)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
name=numecho-$version
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${NUMECHO_RELEASE_JOBS:-4}

# Bytes that depend on nothing but the files' names and contents: sorted,
# owned by root, with the changelog's time and modes that no umask touched.
pack_tar() { # ARCHIVE FOLDER: FOLDER, which lies in $work/stage, as ARCHIVE
  tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode='u=rwX,go=rX' -C "$work/stage" -cf - "$2" | gzip -9n >"$1"
}

git -C "$root" archive --format=tar --prefix="$name/" HEAD | gzip -9n >"$out/$name.tar.gz"
tar -xzf "$out/$name.tar.gz" -C "$work"
src=$work/$name

# build NAME PRESET [CMAKE ARGUMENTS...]: the preset's build of the source
# tarball, in a folder of its own.
build() {
  local dir=$work/build-$1 preset=$2
  shift 2
  (cd "$src" && cmake --preset "$preset" -B "$dir" --no-warn-unused-cli "$@" >/dev/null)
  cmake --build "$dir" -j "$jobs" >/dev/null
}

for stack in x86_64:default aarch64:aarch64 i686:i386 armhf:armhf riscv64:riscv64; do
  arch=${stack%%:*}
  build "static-$arch" "${stack#*:}" -DBUILD_TESTING=OFF
  folder=$name-linux-$arch
  rm -rf "$work/stage" "$work/install"
  cmake --install "$work/build-static-$arch" --prefix "$work/install" >/dev/null
  # Stripped but for the stack protector's failure handler, the one symbol
  # by which checksec and its kind find the canary in a static binary.
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$work/build-static-$arch/CMakeCache.txt")
  "$strip" --strip-all --keep-symbol=__stack_chk_fail --keep-symbol=__stack_chk_fail_local "$work/install/bin/numecho"
  mkdir -p "$work/stage/$folder"
  cp "$work/install/bin/numecho" "$work/install/share/man/man1/numecho.1" \
    "$src/LICENSE" "$src/docs/changelog" "$work/stage/$folder/"
  cp "$work/build-static-$arch/README-binary.md" "$work/stage/$folder/README.md"
  pack_tar "$out/$folder.tar.gz" "$folder"
done

for preset in package package-arm64 package-i386 package-armhf; do
  build "$preset" "$preset"
  generators=DEB
  case $preset in package | package-arm64) generators="DEB;RPM" ;; esac
  # CPack gives the members of a .deb the modes that the umask left them.
  (umask 022 && cd "$work/build-$preset" && cpack -G "$generators" >/dev/null)
  cp "$work/build-$preset"/numecho_*.deb "$out/"
  case $generators in *RPM*) cp "$work/build-$preset"/numecho-*.rpm "$out/" ;; esac
done

build mingw mingw
rm -rf "$work/stage"
cmake --install "$work/build-mingw" --prefix "$work/stage/$name-win64" --strip >/dev/null
chmod -R u=rwX,go=rX "$work/stage"
find "$work/stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
# zip's -X leaves out the extra fields that would hold the files' access
# and change times and owners.
(cd "$work/stage" && find "$name-win64" -type f | LC_ALL=C sort | zip -X -9 -q "$out/$name-win64.zip" -@)

cd "$out"
rm -f SHA256SUMS
find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort | xargs sha256sum >"$work/sums"
mv "$work/sums" SHA256SUMS
cat SHA256SUMS
