# shellcheck shell=bash
# The release's .debs, in the build root that release/run.sh makes: for
# each ARCH, packaging/debian built by dpkg-buildpackage from a fresh copy
# of /build/pristine/NAME, and the build record written at the release's
# time.
#
#   build-debs.sh NAME JOBS SOURCE_DATE_EPOCH ARCH...
name=$1 jobs=$2
export SOURCE_DATE_EPOCH=$3 DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" DEB_BUILD_PROFILES=nocheck
shift 3
cd /build || exit
for arch in "$@"; do
  rm -rf "$name"
  cp -a "pristine/$name" "$name"
  (cd "$name" && dpkg-buildpackage -a "$arch" -b -us -uc -j"$jobs" >"../build-$arch.log" 2>&1) ||
    { tail -n 40 "build-$arch.log" >&2; exit 1; }
  version=$(dpkg-parsechangelog -l "$name/debian/changelog" -SVersion)
  # faketime's absolute form, which stands still, as the date is read.
  (cd "$name" && DEB_HOST_ARCH=$arch TZ=UTC faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" "+%Y-%m-%d %H:%M:%S")" \
    dpkg-genbuildinfo --build=binary -O"../numecho_${version}_$arch.buildinfo")
done
