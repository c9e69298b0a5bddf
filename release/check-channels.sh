#!/usr/bin/env bash
# Checks the signed channels that release/run.sh made in OUT the way users
# meet them: the checksums' signature, the apt repository through apt, the
# RPM repository through rpm and dnf, and the installer through Wine's
# msiexec; and that each refuses what it must.  Nothing on the machine
# changes: apt and dnf get a state of their own, and nothing is installed
# on it.  One line for each proof, and a count.
#
#   release/check-channels.sh OUT        (release/check.sh runs it)
#
# With NUMECHO_SIGNING_KEY set, the release's key must be that one.

. "$(dirname "$0")/lib.sh"
check_setup "$@"

# The key a user imports, in a GnuPG home of its own: the same key in the
# armored and the binary form, and the publisher's own if one is named.
for f in SHA256SUMS.asc apt/dists/stable/InRelease apt/dists/stable/Release.gpg apt/numecho-archive-keyring.gpg \
         rpm/repodata/repomd.xml.asc rpm/RPM-GPG-KEY-numecho; do
  test -s "$out/$f" || fail "$out: no $f; an unsigned release has no channels to check"
done
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
release_key() {
  local fingerprint want
  fingerprint=$(key_fingerprint "$out/rpm/RPM-GPG-KEY-numecho")
  [ "$fingerprint" = "$(key_fingerprint "$out/apt/numecho-archive-keyring.gpg")" ] ||
    fail "the apt keyring and RPM-GPG-KEY-numecho are not the same key"
  if [ -n "${NUMECHO_SIGNING_KEY:-}" ]; then
    want=$(tr a-f A-F <<<"${NUMECHO_SIGNING_KEY#0x}")
    [[ "$fingerprint" == *"$want" ]] || fail "the release's key is $fingerprint, not $NUMECHO_SIGNING_KEY"
  fi
  echo "the release's key: $fingerprint, in both forms"
}
proof "the release key" -- release_key

checksums_signature() {
  gpg --batch --quiet --import "$out/rpm/RPM-GPG-KEY-numecho" 2>/dev/null
  gpg --batch --verify "$out/SHA256SUMS.asc" "$out/SHA256SUMS" 2>"$work/verify.log" ||
    { cat "$work/verify.log" >&2; fail "SHA256SUMS.asc does not verify"; }
  grep -q "Good signature" "$work/verify.log" || fail "gpg --verify did not say Good signature"
  echo "gpg --verify SHA256SUMS.asc SHA256SUMS: good signature"
  sed '1s/^./x/' "$out/SHA256SUMS" >"$work/SHA256SUMS"
  refused "a changed SHA256SUMS" "$work/verify-changed.log" 'said:^gpg: BAD signature from ' gpg --batch --verify "$out/SHA256SUMS.asc" "$work/SHA256SUMS"
}
proof "the checksums' signature" after "the release key" -- checksums_signature

debs=() rpms=()
column_into debs deb
column_into rpms rpm
arch_options=(-o APT::Architecture=amd64)
for deb in "${debs[@]}"; do arch_options+=(-o "APT::Architectures::=$deb"); done
# apt_get STATE ARGUMENTS...: apt-get with its sources, lists, cache, keys
# and preferences in STATE, for every Debian architecture of
# packaging/targets; the machine's own
# sources and keys play no part.
apt_get() {
  local state=$1
  shift
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$state/sources" \
    -o Dir::Etc::Trusted="$state/trusted.gpg" -o Dir::Etc::TrustedParts="$state/trusted.gpg.d" \
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$state/preferences" \
    -o Dir::State="$state/state" -o Dir::Cache="$state/cache" -o APT::Sandbox::User=root \
    "${arch_options[@]}" "$@"
}
# apt_state STATE REPOSITORY KEYRING: a new state whose one source is
# REPOSITORY, signed by KEYRING, as README's steps set it up: the keyring
# where Signed-By names it, and numecho.sources with file:// for the
# publisher's address.
apt_state() {
  local state=$1 repository=$2 keyring=$3
  mkdir -p "$state/sources" "$state/trusted.gpg.d" "$state/preferences" "$state/state/lists/partial" \
    "$state/cache/archives/partial" "$state/keyrings"
  cp "$keyring" "$state/keyrings/numecho-archive-keyring.gpg"
  sed -e "s|^URIs: .*|URIs: file://$repository|" \
    -e "s|^Signed-By: /etc/apt/keyrings/|Signed-By: $state/keyrings/|" "$out/apt/numecho.sources" \
    >"$state/sources/numecho.sources"
}
apt_accepts() {
  local arch
  grep -qx 'Signed-By: /etc/apt/keyrings/numecho-archive-keyring.gpg' "$out/apt/numecho.sources" ||
    fail "numecho.sources does not name the keyring where the README puts it"
  apt_state "$work/apt" "$out/apt" "$out/apt/numecho-archive-keyring.gpg"
  apt_get "$work/apt" update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; fail "apt-get update failed"; }
  if grep -E '^(W|E):' "$work/apt-update.log"; then fail "apt-get update warned"; fi
  echo "apt-get update: the signed repository is accepted"
  mkdir "$work/downloads"
  for arch in "${debs[@]}"; do
    (cd "$work/downloads" && apt_get "$work/apt" download "numecho:$arch" >/dev/null)
    cmp "$work/downloads/numecho_${deb_version}_$arch.deb" "$out/numecho_${deb_version}_$arch.deb" ||
      fail "apt-get download numecho:$arch gave another file than the released .deb"
    echo "apt-get download numecho:$arch: the released .deb, byte for byte"
  done
}
proof "apt: the signed repository" -- apt_accepts
# Installing from the repository is proven where nothing was prepared for
# it, in fresh Debian systems, by check-readme.sh: this machine stays as it
# was.

# The refusals: a keyring that is not the release's, an index changed after
# the Release file was signed, and a repository with no signature at all,
# each by apt's words for it; another key's names the ID of the release
# key that signed, which that keyring lacks.
apt_other_key() {
  local key_ids
  gpg --batch --quiet --passphrase '' --pinentry-mode loopback \
    --quick-gen-key 'not the numecho release key <other@example.invalid>' ed25519 sign 1d 2>/dev/null
  gpg --batch --export 'not the numecho release key' >"$work/other-keyring.gpg"
  apt_state "$work/apt-wrong-key" "$out/apt" "$work/other-keyring.gpg"
  # The release key's IDs, its subkeys' too, any of which may sign.
  key_ids=$(gpg --batch --with-colons --show-keys "$out/apt/numecho-archive-keyring.gpg" | awk -F: '$1 == "pub" || $1 == "sub" { print $5 }' | paste -sd '|')
  [ -n "$key_ids" ] || fail "the release's keyring holds no key"
  refused "apt, signed by another key" "$work/apt-wrong-key.log" \
    "said:^W: GPG error: .* NO_PUBKEY ($key_ids)\$"$'\n''^E: The repository .* is not signed\.$' apt_get "$work/apt-wrong-key" update
}
apt_changed_index() {
  local packages
  cp -r "$out/apt" "$work/apt-changed-repo"
  packages=$work/apt-changed-repo/dists/stable/main/binary-amd64/Packages
  sed -i 's/^Description: .*/Description: an index changed after signing/' "$packages"
  gzip -9nf <"$packages" >"$packages.gz"
  apt_state "$work/apt-changed" "$work/apt-changed-repo" "$out/apt/numecho-archive-keyring.gpg"
  refused "apt, an index changed after signing" "$work/apt-changed.log" 'said:Hash Sum mismatch|File has unexpected size' \
    apt_get "$work/apt-changed" update
}
apt_unsigned() {
  cp -r "$out/apt" "$work/apt-unsigned-repo"
  rm "$work/apt-unsigned-repo/dists/stable/InRelease" "$work/apt-unsigned-repo/dists/stable/Release.gpg"
  apt_state "$work/apt-unsigned" "$work/apt-unsigned-repo" "$out/apt/numecho-archive-keyring.gpg"
  refused "apt, unsigned" "$work/apt-unsigned.log" 'said:^E: The repository .* is not signed\.$' apt_get "$work/apt-unsigned" update
}
proof "apt refuses another key" -- apt_other_key
proof "apt refuses a changed index" -- apt_changed_index
proof "apt refuses an unsigned repository" -- apt_unsigned

# rpmkeys, with a database of its own holding the release's key, finds each
# package's signature good, the source RPM's too, and none of them good
# without it; the RPM repository holds the binary packages as released,
# and no source RPM, which dnf does not install.
rpm_signatures() {
  local arch rpm said rpmdb=$work/rpmdb packages=()
  for arch in "${rpms[@]}"; do
    rpm=$out/$name-$revision.$arch.rpm
    cmp "$rpm" "$out/rpm/$(basename "$rpm")" || fail "the RPM repository's $(basename "$rpm") is not the released one"
    packages+=("$rpm")
  done
  packages+=("$out/$name-$revision.src.rpm")
  if find "$out/rpm" -name '*.src.rpm' | grep .; then fail "the RPM repository holds a source RPM"; fi
  for rpm in "${packages[@]}"; do
    refused "rpmkeys -K $(basename "$rpm"), without the key" "$work/rpmkeys-$(basename "$rpm").log" \
      'said:: digests SIGNATURES NOT OK$' rpmkeys --dbpath "$rpmdb" -K "$rpm"
  done
  rpmkeys --dbpath "$rpmdb" --import "$out/rpm/RPM-GPG-KEY-numecho"
  for rpm in "${packages[@]}"; do
    said=$(rpmkeys --dbpath "$rpmdb" -K "$rpm" 2>&1) || fail "$rpm: rpmkeys -K failed: $said"
    [[ "$said" == *': digests signatures OK' ]] || fail "$rpm: signature not good: $said"
    echo "rpmkeys -K $(basename "$rpm"): digests signatures OK"
  done
}
proof "rpm: the packages' signatures" -- rpm_signatures

# A test fixture, named as one: a package that provides exactly what
# numecho's x86_64 package requires of the C library, libgcc_s and the
# C++ runtime, so that dnf can install numecho into an install root with
# no system in it.
dnf_fixture() {
rpm -qp --requires "$out/$name-$revision.x86_64.rpm" | grep -v '^rpmlib(' >"$work/requires"
if grep -vE '^(libc\.so\.6|ld-linux-x86-64\.so\.2|libgcc_s\.so\.1|libstdc\+\+\.so\.6)(\(|$)|^rtld\(GNU_HASH\)$' "$work/requires"; then
  fail "numecho requires more than the stub provides"
fi
mkdir -p "$work/stub" "$work/stub-repo"
{
  echo 'Name: numecho-test-fixture-libc-stub'
  echo 'Version: 1'
  echo 'Release: 1'
  echo 'Summary: Test fixture: stands in for the C library, libgcc_s and libstdc++ in an empty install root'
  echo 'License: MIT'
  echo 'BuildArch: x86_64'
  sed 's/^/Provides: /' "$work/requires"
  printf '%%description\nA test fixture of release/check-channels.sh, never shipped.\n%%files\n'
} >"$work/stub/fixture.rpm-recipe"
rpmbuild --quiet -bb --define "_topdir $work/stub" "$work/stub/fixture.rpm-recipe" >"$work/rpmbuild.log" 2>&1 ||
  { cat "$work/rpmbuild.log" >&2; fail "the stub did not build"; }
cp "$work"/stub/RPMS/x86_64/*.rpm "$work/stub-repo/"
createrepo_c --quiet --no-database "$work/stub-repo" >/dev/null
echo "the fixture's repository: $(cd "$work/stub-repo" && ls ./*.rpm)"
}
proof "dnf: a fixture for the C library" -- dnf_fixture

# dnf_root ROOT REPOSITORY: an install root whose dnf has numecho.repo, with
# file:// for the publisher's address, and the unsigned stub repository.
dnf_root() {
  local dnfroot=$1 repository=$2
  mkdir -p "$dnfroot/etc/yum.repos.d" "$dnfroot/etc/dnf"
  printf '[main]\ngpgcheck=1\ninstall_weak_deps=False\nkeepcache=False\n' >"$dnfroot/etc/dnf/dnf.conf"
  sed -E "s#^(baseurl|gpgkey)=.*/rpm(/|$)#\\1=file://$repository\\2#" "$out/rpm/numecho.repo" \
    >"$dnfroot/etc/yum.repos.d/numecho.repo"
  printf '[fixture]\nname=test fixture\nbaseurl=file://%s\ngpgcheck=0\nrepo_gpgcheck=0\n' "$work/stub-repo" \
    >"$dnfroot/etc/yum.repos.d/fixture.repo"
}
dnf_in() { local dnfroot=$1; shift; dnf -q -y --installroot="$dnfroot" --releasever=1 --setopt=reposdir="$dnfroot/etc/yum.repos.d" --config="$dnfroot/etc/dnf/dnf.conf" "$@"; }
dnf_installs() {
  local installed
  { grep -qx 'gpgcheck=1' "$out/rpm/numecho.repo" && grep -qx 'repo_gpgcheck=1' "$out/rpm/numecho.repo"; } ||
    fail "numecho.repo does not check both the packages' and the repository's signatures"
  dnf_root "$work/dnf" "$out/rpm"
  dnf_in "$work/dnf" install numecho >"$work/dnf.log" 2>&1 || { cat "$work/dnf.log" >&2; fail "dnf install numecho failed"; }
  installed=$(rpm --root "$work/dnf" -q numecho)
  [ "$installed" = "numecho-$version-$revision.x86_64" ] || fail "dnf installed $installed, not numecho $version"
  runs_a_zero "numecho from dnf" "$work/want" "$work/dnf/usr/bin/numecho"
  echo "dnf, gpgcheck=1 and repo_gpgcheck=1: numecho found and installed"
}
proof "dnf: install from the signed repository" after "dnf: a fixture for the C library" -- dnf_installs

dnf_changed() {
cp -r "$out/rpm" "$work/rpm-changed-repo"
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>\11</revision>|' "$work/rpm-changed-repo/repodata/repomd.xml"
if cmp -s "$work/rpm-changed-repo/repodata/repomd.xml" "$out/rpm/repodata/repomd.xml"; then fail "repomd.xml unchanged"; fi
dnf_root "$work/dnf-changed" "$work/rpm-changed-repo"
refused "dnf, a changed repomd.xml" "$work/dnf-changed.log" 'said:repomd\.xml GPG signature verification error: Bad GPG signature$' \
  dnf_in "$work/dnf-changed" install numecho
}
proof "dnf refuses a changed repomd.xml" after "dnf: a fixture for the C library" -- dnf_changed

# The installer, as a user meets it: installed from the MSI, numecho runs
# from PATH; a downgrade is refused; uninstalling leaves nothing; an older
# numecho, built here, is upgraded in place.  In the prefix that
# release/check.sh booted, where it runs this check, or in a new one.
wine_up
(cd "$work" && cmake -E tar xf "$out/$name-win64.zip")
older=1.2.99
SOURCE_DATE_EPOCH=0 "$root/packaging/windows/msi.sh" "$work/older.msi" "$older" "$work/$name-win64" "$(placeholder NUMECHO_HOMEPAGE)"
folder="$WINEPREFIX/drive_c/Program Files/numecho"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# wine_servers: the PIDs of the Wine servers in this mount namespace that
# serve the prefix.  A Wine program finds its server by the prefix's device
# and inode, in /run/user/UID/wine where that folder is there and in /tmp
# where it is not.  A program started once the folder had appeared started
# a second server, which read the registry as the disk held it: msiexec
# returned 0 having installed nothing that the first server showed, and
# Apps & features could not be read.  release/check.sh makes the folder
# before Wine starts; the proofs make sure that nothing else did this.
wine_servers() {
  local key pid cwd namespace
  key=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
  namespace=$(readlink /proc/self/ns/mnt)
  for pid in $(pgrep '^wineserver' || true); do
    cwd=$(readlink "/proc/$pid/cwd") || continue
    [ "${cwd##*/}" = "$key" ] && [ "$(readlink "/proc/$pid/ns/mnt")" = "$namespace" ] && echo "$pid"
  done
  return 0
}
server=$(wine_servers | tr '\n' ' ')
[[ "$server" =~ ^[0-9]+\ $ ]] || fail "the prefix $WINEPREFIX is served by [$server], not one Wine server"
# The msi proofs are about the installer, so each msiexec is followed by a
# look at the servers: the one that they began with, alone, or the proof
# fails for what it is.
one_server() {
  local now
  now=$(wine_servers | tr '\n' ' ')
  [ "$now" = "$server" ] || fail "the prefix is served by the Wine servers [$now], not by $server alone"
}
# Wine's own errors are kept in the log, for a failure to show.
msiexec() { WINEDEBUG=err+all wine msiexec "$@" >>"$work/msiexec.log" 2>&1; }
# reg_query KEY [ARGUMENTS...]: what wine reg query answers, without its
# CRs.  A query that fails is the check's failure: an empty answer would
# read as "nothing left".  Every key asked for is one that Wine always has,
# and on a busy machine, right after msiexec, Wine was seen to fail one
# query, saying nothing, and answer the next: a query is asked three
# times, a second apart, before it counts as failed.
reg_query() {
  local said try
  for try in 1 2 3; do
    if said=$(wine reg query "$@" </dev/null 2>"$work/reg.err"); then
      printf '%s\n' "${said//$'\r'/}"
      return 0
    fi
    [ "$try" -eq 3 ] || sleep 1
  done
  printf '%s\n' "${said//$'\r'/}" >&2
  cat "$work/reg.err" >&2
  echo "wine reg query $1 failed three times" >&2
  return 1
}
# installed: the installer's folder comes to hold every file of the zip
# within 30 seconds, as Apps & features comes to list it (lists, below).
installed() {
  local f missing
  for _ in $(seq 30); do
    missing=
    for f in "$work/$name-win64"/*; do cmp -s "$folder/${f##*/}" "$f" || missing=1; done
    [ -n "$missing" ] || return 0
    sleep 1
  done
  return 1
}
entries() { # the versions of numecho in Apps & features
  local listing key version versions=()
  listing=$(reg_query "$uninstall_key") || return 1
  while read -r key; do
    [[ "$key" == *'{'* ]] || continue
    version=$(reg_query "$key" | awk '$1 == "DisplayName" && $3 == "numecho" { n = 1 }
      $1 == "DisplayVersion" { v = $3 } END { if (n) print v }') || return 1
    [ -z "$version" ] || versions+=("$version")
  done <<<"$listing"
  [ ${#versions[@]} -eq 0 ] || printf '%s\n' "${versions[@]}" | sort | tr '\n' ' '
}
# lists WANT: Apps & features comes to list the versions WANT within 30
# seconds, the last list left in $listed: on two busy cores, a query made
# as Wine's msiexec returned was seen to miss an entry that the next one
# found.  A query that fails fails the check at once.
lists() {
  local i
  for i in $(seq 30); do
    listed=$(entries) || fail "Apps & features could not be read"
    [ "$listed" != "$1" ] || return 0
    [ "$i" -eq 30 ] || sleep 1
  done
  return 1
}
# path_elements: how many elements of the system PATH are numecho's folder.
path_elements() {
  local said
  said=$(reg_query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH) || return 1
  [[ "$said" == *REG_EXPAND_SZ* ]] || { echo "the system PATH is not in [$said]" >&2; return 1; }
  # shellcheck disable=SC1003 # a Windows path that ends in a backslash, not an escape
  sed -n 's/.*REG_EXPAND_SZ *//p' <<<"$said" | tr ';' '\n' |
    awk -v want='C:\\Program Files\\numecho\\' '$0 == want { n++ } END { print n + 0 }'
}
# on_path N: the system PATH holds numecho's folder N times.
on_path() {
  local n
  n=$(path_elements) || fail "the system PATH could not be read"
  [ "$n" -eq "$1" ] || fail "PATH holds numecho's folder $n times, not $1"
}
from_path() { # HOW...: numecho run by its name alone, found on PATH
  printf '0\n' | wine "$@" numecho >"$work/win-got" 2>"$work/win-err" || true
  cmp -s "$work/win-got" "$work/want-crlf" ||
    { od -c "$work/win-got" | tail -n 5 >&2; cat "$work/win-err" >&2; fail "numecho from PATH ($*): not the dialogue"; }
}
nothing_left() {
  [ ! -e "$folder" ] || fail "uninstalled, $folder is still there"
  lists "" || fail "uninstalled, Apps & features still lists numecho $listed"
  on_path 0
}

msi_install() {
  local f files=0
  msiexec /i "$out/$name-x64.msi" /qn || { cat "$work/msiexec.log" >&2; fail "msiexec /i failed"; }
  one_server
  # With one Wine server, msiexec returns 0 once it has installed; one that
  # installed nothing is the check's failure, not started again.
  installed || { cat "$work/msiexec.log" >&2; ls -l "$folder" >&2 || true; }
  # Every file of the zip, as the installer puts it in place.
  for f in "$work/$name-win64"/*; do
    cmp "$folder/${f##*/}" "$f" || fail "the installer's ${f##*/} is not the zip's"
    files=$((files + 1))
  done
  [ "$files" -eq 4 ] || fail "the zip holds $files files, not 4"
  lists "$version " || fail "Apps & features lists [$listed], not $version"
  on_path 1
  # As a user types it at a console, and as a program starts it.  Wine's cmd
  # says 0 even when it finds nothing, so only the output counts.
  from_path cmd /c
  from_path start /b /wait
  printf 'msiexec /i: the zip'\''s %s files installed in %s, listed as %s, on PATH; numecho runs from PATH\n' \
    "$files" 'Program Files\numecho' "$version"
}
# A downgrade is refused by the launch condition that MajorUpgrade adds:
# Wine's msiexec ends with ERROR_INSTALL_FAILURE, 1603, of which a Unix
# status keeps 1603 mod 256, 67, and writes nothing of its own, but Wine's
# err channel names the action that stopped it.
msi_downgrade() {
  refused "msiexec /i of an older numecho, over $version" "$work/downgrade.log" \
    'status:67 said:err:msi:ITERATE_Actions Execution halted, action L"LaunchConditions" returned 1603$' \
    env WINEDEBUG=err+all wine msiexec /i "$work/older.msi" /qn
  one_server
  { lists "$version " && cmp "$folder/numecho.exe" "$work/$name-win64/numecho.exe"; } ||
    fail "the refused downgrade changed the installed $version"
}
msi_uninstall() {
  msiexec /x "$out/$name-x64.msi" /qn || { cat "$work/msiexec.log" >&2; fail "msiexec /x failed"; }
  one_server
  nothing_left
  echo "msiexec /x: no file, folder, entry or PATH element left"
}
msi_upgrade() {
  msiexec /i "$work/older.msi" /qn
  one_server
  lists "$older " || fail "Apps & features lists [$listed], not $older"
  msiexec /i "$out/$name-x64.msi" /qn
  one_server
  lists "$version " || fail "after the upgrade, Apps & features lists [$listed]"
  on_path 1
  # Wine's msiexec leaves the separator of the element it removes, and Wine's
  # cmd stops searching PATH at the first empty element, so after a cycle only
  # a program's own search of PATH finds numecho under Wine; Windows removes
  # the separator with the element.
  from_path start /b /wait
  echo "$older upgraded in place to $version: one entry, one PATH element"
  msiexec /x "$out/$name-x64.msi" /qn
  one_server
  nothing_left
  echo "msiexec /x after the upgrade: nothing left"
}
proof "msi: install" -- msi_install
proof "msi: a downgrade refused" after "msi: install" -- msi_downgrade
proof "msi: uninstall" after "msi: install" -- msi_uninstall
proof "msi: an upgrade in place" after "msi: uninstall" -- msi_upgrade

proofs_end
