# shellcheck shell=bash
# The release's Debian source package and .debs, in the build root that
# release/run.sh makes, from /build/NAME, the source tree with debian/ in
# place, and the orig tarball and its signature beside it:
#   - the source package, by dpkg-source -b, and its _source.changes;
#   - for each ARCH, the .deb built by dpkg-buildpackage in a fresh
#     dpkg-source -x of that source package, as anyone who rebuilds it
#     unpacks it; its build record, written at the release's time; and its
#     _ARCH.changes.
# A build record lists what dpkg-genbuildinfo finds the build needed on
# this machine's own architecture, which for a build for another one
# leaves out the cross compiler and the target's libraries: there it
# lists every package of the root, so that the record alone makes a root
# that builds the same .deb.  Nothing is signed here: the release signs
# the .dsc, the records and the .changes with its key.
#
#   build-debs.sh NAME JOBS SOURCE_DATE_EPOCH ARCH...
name=$1 jobs=$2
export SOURCE_DATE_EPOCH=$3 DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" DEB_BUILD_PROFILES=nocheck
shift 3
cd /build || exit
# What the source package and the builds write, at any umask of the
# release's caller.
umask 022
build_arch=$(dpkg --print-architecture)
dpkg-source -b "$name" >source.log 2>&1 || { cat source.log >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$name/debian/changelog" -SVersion)
(cd "$name" && dpkg-genchanges -S -O"../numecho_${version}_source.changes" 2>>../source.log)
rm -rf "$name"
# faketime's absolute form, which stands still, as the date is read.
release_time=$(date -u -d "@$SOURCE_DATE_EPOCH" "+%Y-%m-%d %H:%M:%S")
# Every package of the root, for the records of the builds for other
# architectures: this machine's architecture's by its bare name, as
# dpkg-genbuildinfo names them, the others' with theirs.
dpkg-query -W -f '${Package}:${Architecture} (= ${Version})\n' |
  sed -E "s/^([^:]+):($build_arch|all) /\\1 /" | LC_ALL=C sort >root-packages
for arch in "$@"; do
  rm -rf "$name"
  dpkg-source -x "numecho_$version.dsc" "$name" >>source.log 2>&1 || { cat source.log >&2; exit 1; }
  (cd "$name" && dpkg-buildpackage -a "$arch" -b -us -uc -j"$jobs" >"../build-$arch.log" 2>&1) ||
    { tail -n 40 "build-$arch.log" >&2; exit 1; }
  record=numecho_${version}_$arch.buildinfo
  (cd "$name" && DEB_HOST_ARCH=$arch TZ=UTC faketime -f "$release_time" dpkg-genbuildinfo --build=binary -O"../$record")
  if [ "$arch" != "$build_arch" ]; then
    awk -v list=root-packages '
      $0 == "Installed-Build-Depends:" {
        print
        n = 0
        while ((getline line <list) > 0) packages[++n] = line
        for (i = 1; i <= n; i++) print " " packages[i] (i < n ? "," : "")
        skip = 1
        next
      }
      skip && /^ / { next }
      { skip = 0; print }
    ' "$record" >"$record.new"
    mv "$record.new" "$record"
  fi
  # The .changes names the record as it now is.
  (cd "$name" && DEB_HOST_ARCH=$arch dpkg-genchanges -b -O"../numecho_${version}_$arch.changes" 2>>"../build-$arch.log")
done
rm -rf "$name" root-packages
