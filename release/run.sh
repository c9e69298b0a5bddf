#!/usr/bin/env bash
# Makes every artifact of a release into OUT, from the committed tree:
#   numecho-VERSION.tar.gz                 the source, as `git archive` gives it,
#                                          with the publisher's values in
#                                          every file that names a placeholder
#                                          (lib.sh's publisher_files), the RPM
#                                          build recipe
#                                          numecho.spec, and the release key as
#                                          packaging/debian/upstream/signing-key.asc
#   numecho-VERSION.tar.gz.asc             its detached signature
#   numecho-VERSION-linux-ARCH.tar.gz      a static binary, with its manual page,
#                                          README, LICENSE and changelog
#   numecho_VERSION.orig.tar.gz, .asc      the source tarball and its signature
#                                          under the names that dpkg-source takes
#   numecho_VERSION-REV.dsc                the Debian source package, with
#   numecho_VERSION-REV.debian.tar.xz      packaging/debian as debian/, signed,
#   numecho_VERSION-REV_source.changes     and its signed .changes
#   numecho_VERSION-REV_ARCH.deb           a Debian package, built from that
#                                          source package by dpkg-buildpackage,
#                                          in a fresh Debian 12 build root
#                                          (release/roots.sh)
#   numecho_VERSION-REV_ARCH.buildinfo     what that build ran with, signed
#   numecho_VERSION-REV_ARCH.changes       the two, in a signed .changes
#   numecho-VERSION-REV.ARCH.rpm           an RPM package, from numecho.spec by
#                                          rpmbuild
#                                          for each target of packaging/targets
#                                          that names such an architecture
#   numecho-VERSION-REV.src.rpm            the source RPM: the tarball and
#                                          numecho.spec, by rpmbuild -ts
#   numecho-VERSION-oci.tar                the container image for every
#                                          target of packaging/targets that
#                                          names an image platform: an OCI
#                                          image layout archive
#   image/                                 its signatures, for the registry
#                                          (release/image.sh)
#   numecho-VERSION-win64.zip              the Windows program
#   numecho-VERSION-x64.msi                its installer
#   SHA256SUMS, SHA256SUMS.asc             over every other file, at every depth,
#                                          and its signature
#   apt/                                   a signed apt repository of the .debs,
#                                          with numecho.sources and the keyring
#   rpm/                                   a signed RPM repository of the RPMs,
#                                          with numecho.repo and the key
# Everything is built from the source tarball, in a folder of its own, with
# the version and the time taken from docs/changelog: two runs give the same bytes, from any
# folder, at any umask and on any day, signatures included.  It installs
# nothing on this machine: the packages that .ci/run installs are what it
# needs, and the .debs' build root is made from Debian's archive.
#
#   release/run.sh OUT          (OUT new or empty)
#
# Settings, from the environment: the publisher's, one row each in
# packaging/settings, which says what each one is and where the release
# names it; each one unset leaves its placeholder and says so once, and
# without NUMECHO_SIGNING_KEY, a key ID or fingerprint in the caller's
# GnuPG home (GNUPGHOME as usual), the release is made unsigned.  And
#   NUMECHO_ROOTS         where the build root is kept between runs
#                         (release/roots.sh); unset, each run makes its own
#   NUMECHO_RELEASE_JOBS  how many jobs each build runs, 4 unless set
. "$(dirname "$0")/lib.sh"

[ $# -eq 1 ] || { echo "usage: release/run.sh OUT" >&2; exit 2; }
# The physical path, as git gives the top of the checkout, so that a clone
# reached through a symbolic link is still the checkout it is.
root=$lib_root
# Everything comes from the committed tree, so there must be one, with
# nothing changed: checked before OUT is touched.
top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) || top=
if [ "$top" != "$root" ]; then
  fail "$root is not a git checkout of numecho; make a release from a clone of the repository"
fi
changes=$(git -C "$root" status --porcelain --untracked-files=no)
if [ -n "$changes" ]; then
  fail "the tree has changes that are not committed"
fi
# The commit released, which the image names: a clone of it has the same.
commit=$(git -C "$root" rev-parse HEAD)
# Every file in OUT is published and summed, so a file left from an earlier
# release would ship again: OUT must be new or empty.  Refused rather than
# emptied, since OUT is whatever path the caller typed.
if [ -e "$1" ] && { [ ! -d "$1" ] || [ -n "$(ls -A "$1")" ]; }; then
  fail "$1 exists and is not an empty folder; give a new or empty one, so that nothing stale is published"
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)

# The publisher's settings, every row of packaging/settings: each
# placeholder that stays says so once.
load_settings
declare -A values=()
for setting_name in "${setting_names[@]}"; do
  values[$setting_name]=$(setting "$setting_name")
done
key=${NUMECHO_SIGNING_KEY:-}
if [ -n "$key" ]; then
  gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
    fail "NUMECHO_SIGNING_KEY names no secret key in ${GNUPGHOME:-~/.gnupg}: $key"
  # docs/install.md's container block checks the key it fetches against the
  # full fingerprint, whichever form the setting names the key by.
  values[NUMECHO_SIGNING_KEY]=$(key_fingerprint <(gpg --batch --export "$key"))
fi
maintainer=${values[NUMECHO_MAINTAINER]}
homepage=${values[NUMECHO_HOMEPAGE]}
repo_url=${values[NUMECHO_REPO_URL]}
registry=${values[NUMECHO_REGISTRY]}
git_url=${values[NUMECHO_GIT_URL]}
version=$(release_version)
# The RPMs' revision is the .debs': packaging/revision's.
revision=$(deb_version)
revision=${revision##*-}
SOURCE_DATE_EPOCH=$(release_time)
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

# The source tarball, as a distribution takes it: the packaging names the
# publisher rather than the placeholders, `rpmbuild -ta` finds its recipe,
# and debian/watch finds the key that checks the tarball's signature.  The
# placeholders are replaced by fill_placeholders.
mkdir -p "$work/stage"
git -C "$root" archive --format=tar --prefix="$name/" HEAD | tar -xf - -C "$work/stage"
src=$work/stage/$name
filled=()
for setting_name in "${setting_names[@]}"; do filled+=("${values[$setting_name]}"); done
fill_placeholders "$src" "${filled[@]}"
"$src/packaging/make-rpm-recipe.sh" <"$src/docs/changelog" >"$src/numecho.spec"
if [ -n "$key" ]; then
  gpg --batch --armor --export --export-options export-minimal "$key" >"$src/packaging/debian/upstream/signing-key.asc"
fi
pack_tar "$out/$name.tar.gz" "$name"
[ -z "$key" ] || sign --armor --detach-sign -o "$out/$name.tar.gz.asc" "$out/$name.tar.gz"
rm -rf "$work/stage"
tar -xzf "$out/$name.tar.gz" -C "$work"
src=$work/$name

# build NAME PRESET [CMAKE ARGUMENTS...]: the preset's build of the source
# tarball, in a folder of its own.
build() {
  local dir=$work/build-$1 preset=$2
  shift 2
  (cd "$src" && cmake --preset "$preset" -B "$dir" --no-warn-unused-cli \
    -DNUMECHO_HOMEPAGE="$homepage" "$@" >/dev/null)
  cmake --build "$dir" -j "$jobs" >/dev/null
}

# static_tarball: the static binary of each_target's row of
# packaging/targets, with its manual page, README, licence and changelog.
static_tarball() {
  local arch=${target[name]} preset=${target[preset]} folder strip
  build "static-$arch" "$preset" -DBUILD_TESTING=OFF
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
}
each_target name static_tarball

# The container image, from those tarballs' binaries (release/image.sh).
# shellcheck source=release/image.sh
. "$root/release/image.sh"
image_make

# The .debs: packaging/debian built by dpkg-buildpackage in a fresh Debian
# 12 with the cross toolchains and the target's libraries through
# multiarch, so that dh_shlibdeps reads each target's own symbols files;
# this machine's own apt and dpkg are never touched.  The test suite runs
# in CI and in check-sources.sh, not here, and the debugging symbols are
# not published.  The build record gets the release's time, as every other
# file does.
column_into debs deb
apt_archs=${debs[*]}
# shellcheck source=release/roots.sh
. "$root/release/roots.sh"
# The source package is made there first, from the signed tarball under
# its orig name, which ships beside it, and every .deb is built from it.
orig=numecho_$version.orig.tar.gz
cp "$out/$name.tar.gz" "$out/$orig"
[ -z "$key" ] || cp "$out/$name.tar.gz.asc" "$out/$orig.asc"
build_root=$(new_root "$(build_root_tarball "${debs[@]}")")
mkdir -p "$build_root/build"
cp "$out/$orig"* "$build_root/build/"
tar -xzf "$out/$name.tar.gz" -C "$build_root/build"
# debian/ goes into the source package with its files' modes, which are
# to be the same at any umask.
(umask 022 && debian_dir "$build_root/build/$name")
cp "$root/release/roots/build-debs.sh" "$build_root/root/"
in_root "$build_root" '. /root/build-debs.sh' "$name" "$jobs" "$SOURCE_DATE_EPOCH" "${debs[@]}"
cp "$build_root"/build/numecho_*.dsc "$build_root"/build/numecho_*.debian.tar.xz "$build_root"/build/numecho_*.deb \
  "$build_root"/build/numecho_*.buildinfo "$build_root"/build/numecho_*.changes "$out/"
drop_root "$build_root"
# Signed as Debian's own uploads are, by debsign: each .dsc and build
# record that a .changes names, then the .changes with their new sums.
if [ -n "$key" ]; then
  debsign --no-conf -k"$key" -p"gpg --batch --quiet --faked-system-time $SOURCE_DATE_EPOCH! --digest-algo SHA512" \
    "$out"/numecho_*.changes >"$work/debsign.log" 2>&1 || { cat "$work/debsign.log" >&2; exit 1; }
fi

# The RPMs: numecho.spec built by rpmbuild from the tarball alone, without
# its test suite, for the same reason.  Debian's rpm leaves two things to
# the builder that an RPM distribution's does itself: its brp-compress is a
# bash script that it runs under dash, and it strips only the debugging
# sections, with this machine's own strip; the release compresses the
# manual page and strips the binary with the target's own tools, as an RPM
# distribution's find-debuginfo leaves it.  The build time and the files'
# times are the release's, the build host is not recorded, and the
# documents' folders are named as RPM distributions name them.  The
# recipe's %cmake takes the optimisation from rpm's %optflags alone, as
# the distribution's flags; without a debuginfo package to take it, -g
# would only put the build folder, which is this run's own, into the
# binary's build ID: rpm's table of compiler flags for each target says
# -O2 alone, in an rpmrc read after rpm's own and instead of the caller's.
target_column rpm | sed 's/.*/optflags: & -O2/' >"$work/rpmrc"
# What makes an rpmbuild run's packages the same bytes each time.
rpm_reproducible=(--define "packager $maintainer" --define 'vendor numecho' --define '_buildhost reproducible'
  --define 'use_source_date_epoch_as_buildtime 1' --define 'clamp_mtime_to_source_date_epoch 1')
# rpm_package: the RPM of each_target's row of packaging/targets.
rpm_package() {
  local triple=${target[triple]} rpm=${target[rpm]} strip=strip options=() post
  if [ "$triple" != "$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" ]; then
    strip=$triple-strip options=(--target "$rpm" --define "numecho_triple $triple")
  fi
  # brp-compress, and brp-strip with brp-strip-comment-note, with the
  # target's strip.
  post="bash /usr/lib/rpm/brp-compress %{_prefix} && $strip --strip-all"
  options+=(--define "__os_install_post $post --remove-section=.comment --remove-section=.note %{buildroot}%{_bindir}/numecho")
  rpmbuild --rcfile "/usr/lib/rpm/rpmrc:$work/rpmrc" -tb --nodeps --without check "${options[@]}" --define "_topdir $work/rpmbuild" \
    "${rpm_reproducible[@]}" --define '_docdir_fmt %%{NAME}' --define '_build_id_links none' --define "_smp_mflags -j$jobs" \
    "$out/$name.tar.gz" >"$work/rpmbuild-$rpm.log" 2>&1 || { tail -n 40 "$work/rpmbuild-$rpm.log" >&2; exit 1; }
  cp "$work/rpmbuild/RPMS/$rpm/$name-$revision.$rpm.rpm" "$out/"
}
each_target rpm rpm_package
# The source RPM, as rpmbuild -ts makes it from the tarball.  Its header
# holds the recipe as rpm expanded it, with the build's folders and the
# tarball's path in it, and the two files with their modes: so it is made
# at paths that are the same in every run, on a tmpfs over /tmp that only
# this rpmbuild sees, from a copy of the tarball at 0644.  That tmpfs may
# hide OUT and the work folder, so the tarball comes in, and the log and
# the package go out, by open files.
srpm=$name-$revision.src.rpm
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --mount --propagation private bash -euo pipefail -c '
  mount -n -t tmpfs -o mode=755 tmpfs /tmp
  umask 022
  cat <&3 >"/tmp/$1.tar.gz"
  cd /tmp
  rpmbuild --rcfile /usr/lib/rpm/rpmrc -ts --define "_topdir /tmp/rpmbuild" "${@:3}" "/tmp/$1.tar.gz" >&4 2>&4
  cat "/tmp/rpmbuild/SRPMS/$2" >&5
' srpm "$name" "$srpm" "${rpm_reproducible[@]}" 3<"$out/$name.tar.gz" 4>"$work/rpmbuild-src.log" 5>"$work/$srpm" ||
  { tail -n 40 "$work/rpmbuild-src.log" >&2; fail "rpmbuild -ts made no $srpm"; }
mv "$work/$srpm" "$out/"

build mingw mingw
rm -rf "$work/stage"
cmake --install "$work/build-mingw" --prefix "$work/stage/$name-win64" --strip >/dev/null
chmod -R u=rwX,go=rX "$work/stage"
find "$work/stage" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
# zip's -X leaves out the extra fields that would hold the files' access
# and change times and owners.
(cd "$work/stage" && find "$name-win64" -type f | LC_ALL=C sort | zip -X -9 -q "$out/$name-win64.zip" -@)

# The installer, from the same files as the zip.
"$root/packaging/windows/msi.sh" "$out/$name-x64.msi" "$version" "$work/stage/$name-win64" "$homepage"

# The RPMs, the source RPM with them, are signed where they lie, before
# anything sums them.
if [ -n "$key" ]; then
  for rpm in "$out"/numecho-*.rpm; do
    rpmsign --addsign --define "_gpg_name $key" --define '__gpg /usr/bin/gpg' \
      --define "_gpg_sign_cmd_extra_args --batch --faked-system-time $SOURCE_DATE_EPOCH!" "$rpm" >"$work/rpmsign.log" 2>&1 ||
      { cat "$work/rpmsign.log" >&2; exit 1; }
  done
fi

# The apt repository: one suite, stable, and one component, main.  Its
# Release file is written outside dists/stable, which apt-ftparchive would
# otherwise list in itself, with the changelog's date, which it does not
# take from SOURCE_DATE_EPOCH.
apt=$out/apt
rm -rf "$apt"
mkdir -p "$apt/pool/main/n/numecho"
cp "$out"/numecho_*.deb "$apt/pool/main/n/numecho/"
for arch in $apt_archs; do
  mkdir -p "$apt/dists/stable/main/binary-$arch"
  (cd "$apt" && apt-ftparchive --arch "$arch" packages pool/main) >"$apt/dists/stable/main/binary-$arch/Packages"
  gzip -9n <"$apt/dists/stable/main/binary-$arch/Packages" >"$apt/dists/stable/main/binary-$arch/Packages.gz"
done
(cd "$apt/dists/stable" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=numecho -o APT::FTPArchive::Release::Label=numecho \
  -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="$apt_archs" -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="numecho, from its publisher" \
  -o APT::FTPArchive::Release::Date="$(date -u -R -d "@$SOURCE_DATE_EPOCH")" release .) >"$work/Release"
mv "$work/Release" "$apt/dists/stable/Release"
cat >"$apt/numecho.sources" <<SOURCES
Types: deb
URIs: $repo_url/apt
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/numecho-archive-keyring.gpg
SOURCES

# The RPM repository, of the binary packages: dnf installs no source RPM.
# createrepo_c records each package's file time, so
# that is the changelog's too, read as it is under faketime too
# (NO_FAKE_STAT), and takes its revision and time stamps from the same; no
# sqlite databases, whose bytes change from run to run.
rpmrepo=$out/rpm
rm -rf "$rpmrepo"
mkdir -p "$rpmrepo"
# In an array first: a failure in a loop's word list goes unseen, and the
# repository would be made of nothing.
rpms=()
column_into rpms rpm
for arch in "${rpms[@]}"; do cp "$out/$name-$revision.$arch.rpm" "$rpmrepo/"; done
touch -d "@$SOURCE_DATE_EPOCH" "$rpmrepo"/*.rpm
NO_FAKE_STAT=1 createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision "$rpmrepo" >/dev/null
cat >"$rpmrepo/numecho.repo" <<REPO
[numecho]
name=numecho
baseurl=$repo_url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$repo_url/rpm/RPM-GPG-KEY-numecho
REPO

if [ -n "$key" ]; then
  sign --clearsign -o "$apt/dists/stable/InRelease" "$apt/dists/stable/Release"
  sign --armor --detach-sign -o "$apt/dists/stable/Release.gpg" "$apt/dists/stable/Release"
  gpg --batch --export "$key" >"$apt/numecho-archive-keyring.gpg"
  sign --armor --detach-sign -o "$rpmrepo/repodata/repomd.xml.asc" "$rpmrepo/repodata/repomd.xml"
  gpg --batch --armor --export "$key" >"$rpmrepo/RPM-GPG-KEY-numecho"
fi

cd "$out"
rm -f SHA256SUMS SHA256SUMS.asc
# Every file at every depth, by its path, so that a file fetched from apt/
# or rpm/ can be checked as well as one from the top.
find . -type f -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >"$work/sums"
mv "$work/sums" SHA256SUMS
if [ -n "$key" ]; then
  sign --armor --detach-sign -o SHA256SUMS.asc SHA256SUMS
fi
cat SHA256SUMS
