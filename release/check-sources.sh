#!/usr/bin/env bash
# Proves that a distribution can take the release's source tarball as it
# stands: it names the publisher where the tree names placeholders, it
# carries the RPM build recipe and the release key; docs/packaging.md's
# steps, pasted as written in a fresh packager's root with nothing but the
# tarball and its signature, check the signature, build the .deb with its
# test suite and find lintian and blhc silent, and build the RPM with its
# %check, on Debian 12 and on 13, and find rpmlint as the guide says for
# each; the .deb's autopkgtest passes
# in a fresh Debian, debian/watch finds the release at its address and
# checks its signature, and `reuse lint` passes the source; and the
# guide's rebuild, pasted in a fresh Debian 12, gives the amd64 .deb's
# bytes from its build record alone, and refuses what it must.  One line
# for each proof, and a count; a proof that does not need one that failed
# still runs.
#
#   release/check-sources.sh OUT [LOGS]
#
# OUT is a signed release that release/run.sh made, with the publisher's
# settings of this environment (packaging/settings);
# the logs of the builds and of autopkgtest are kept in LOGS, by default a
# folder OUT.source-logs beside OUT: named after OUT, so that two
# releases side by side in one folder keep their logs apart.
#
# The guide's steps run in roots that roots.sh makes, and reach Debian's
# archive from there; nothing is installed here.  autopkgtest runs in a
# root too, in a user namespace, for which root needs a range in
# /etc/subuid and /etc/subgid: one is added for the while where there is
# none, and both files are put back as they were, byte for byte, when the
# check ends.

. "$(dirname "$0")/lib.sh"

[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 OUT [LOGS]" >&2; exit 2; }
check_setup "$1"
tarball=$out/$name.tar.gz
[ -f "$tarball" ] || fail "$out holds no $name.tar.gz"
[ -f "$tarball.asc" ] || fail "$out holds no $name.tar.gz.asc: check a signed release"
# shellcheck source=release/roots.sh
. "$root/release/roots.sh"

logs=${2:-$out.source-logs}
rm -rf "$logs"
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

for tool in dpkg-parsechangelog:dpkg-dev lintian:lintian autopkgtest:autopkgtest uscan:devscripts rpm:rpm \
  reuse:reuse mmdebstrap:mmdebstrap gpg:gpg python3:python3; do
  command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing: install the package ${tool#*:}"
done

# Builds see no option of the caller's: nocheck would skip the test suite
# that the Debian build is to prove.
unset DEB_BUILD_OPTIONS DEB_BUILD_PROFILES
export LC_ALL=C.UTF-8
umask 022

# A copy of the source as the tarball holds it, in a folder of its own.
unpack() {
  mkdir -p "$1"
  tar -xzf "$tarball" -C "$1"
  [ -d "$1/$name" ] || fail "$tarball does not unpack into $name/"
  printf '%s\n' "$1/$name"
}
src=$(unpack "$work/pristine")
# And the tree that it was made from, as git gives it.
mkdir -p "$work/tree"
git -C "$root" archive HEAD | tar -xf - -C "$work/tree"
[ "$(dpkg-parsechangelog -l "$src/docs/changelog" -SVersion)" = "$version" ] ||
  fail "the tarball's docs/changelog is not at $version"

# --- what the packaging names ------------------------------------------
# Each setting of packaging/settings, as this environment gives it, is
# named in every file of the tarball whose file in the tree names its
# placeholder; the release key by the full fingerprint of the key that
# the tarball carries.  The maintainer, the home page and the release
# address are the publisher's in the packaging's own fields; the recipe
# at the top is the one that the tarball's own script makes from its
# changelog; the key is there; and the licence text in debian/copyright
# is LICENSE's.
debian=$src/packaging/debian
load_settings
declare -A values=()
for setting_name in "${setting_names[@]}"; do
  values[$setting_name]=$(publisher_value "$setting_name")
done
[ ! -s "$debian/upstream/signing-key.asc" ] || values[NUMECHO_SIGNING_KEY]=$(key_fingerprint "$debian/upstream/signing-key.asc")
maintainer=${values[NUMECHO_MAINTAINER]}
homepage=${values[NUMECHO_HOMEPAGE]}
repo_url=${values[NUMECHO_REPO_URL]}
settings_named() {
  local setting_name files file named=0 names
  local -A uses=()
  files=$(publisher_files "$work/tree")
  while IFS= read -r file; do
    [ "$file" != packaging/settings ] || continue
    names=$(settings_named_in "$work/tree/$file")
    [ -n "$names" ] || fail "$file: grep finds a placeholder in it, and settings_named_in none"
    while IFS= read -r setting_name; do
      grep -qF -e "${values[$setting_name]}" "$src/$file" ||
        fail "$file: the tree's names the placeholder of $setting_name, the tarball's not its value ${values[$setting_name]}"
      uses[$setting_name]=$((${uses[$setting_name]:-0} + 1))
      named=$((named + 1))
    done <<<"$names"
  done <<<"$files"
  for setting_name in "${setting_names[@]}"; do
    [ -n "${uses[$setting_name]:-}" ] || fail "the tree names the placeholder of $setting_name nowhere but in packaging/settings"
  done
  echo "the ${#setting_names[@]} settings of packaging/settings: each one's value in every file where the tree names its placeholder, $named in all"
}
# field FILE NAME: the first paragraph's NAME.
field() { sed -n "/^\$/q; s/^$2: //p" "$1"; }
packaging() {
  [ "$(field "$debian/control" Maintainer)" = "$maintainer" ] || fail "packaging/debian/control: Maintainer is not $maintainer"
  [ "$(field "$debian/control" Homepage)" = "$homepage" ] || fail "packaging/debian/control: Homepage is not $homepage"
  [ "$(field "$debian/copyright" Upstream-Contact)" = "$maintainer" ] || fail "packaging/debian/copyright: Upstream-Contact is not $maintainer"
  [ "$(field "$debian/copyright" Source)" = "$repo_url/" ] || fail "packaging/debian/copyright: Source is not $repo_url/"
  grep -qxF "$repo_url/ numecho-(\\d[\\d.]*)\\.tar\\.gz" "$debian/watch" ||
    fail "packaging/debian/watch does not look for numecho-VERSION.tar.gz at $repo_url/"
  grep -qxF "URL:            $homepage" "$src/numecho.spec" || fail "numecho.spec: URL is not $homepage"
  grep -qxF "Source0:        $repo_url/%{name}-%{version}.tar.gz" "$src/numecho.spec" ||
    fail "numecho.spec: Source0 is not at $repo_url/"
  "$src/packaging/make-rpm-recipe.sh" <"$src/docs/changelog" | cmp -s - "$src/numecho.spec" ||
    fail "numecho.spec is not what packaging/make-rpm-recipe.sh makes from the tarball's own files"
  grep -qx "Version:        $version" "$src/numecho.spec" || fail "numecho.spec is not at $version"
  [ -s "$debian/upstream/signing-key.asc" ] || fail "the tarball has no packaging/debian/upstream/signing-key.asc"
  # The text is the paragraph of its own that ends the file.
  awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
    "$debian/copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
  tail -n +5 "$src/LICENSE" | cmp -s - "$work/licence" ||
    fail "packaging/debian/copyright: the Expat text is not LICENSE's"
  echo "debian/ and the RPM recipe name $maintainer, $homepage and $repo_url/; numecho.spec and the release key are in the tarball; debian/copyright holds LICENSE"
}

# --- REUSE ---------------------------------------------------------------
reuse_lint() {
  reuse --root "$src" lint >"$logs/reuse.log" 2>&1 || { cat "$logs/reuse.log" >&2; fail "reuse lint: the source is not REUSE-compliant"; }
  echo "every file of the source has its copyright and licence"
}

# --- docs/packaging.md, pasted ------------------------------------------
# The guide's blocks as a packager pastes them: verbatim but for the
# release address, which is the release's own, served from here at a free
# port; one after another, by one shell, as root in a fresh packager's
# Debian 12 root, in a folder that holds nothing but the tarball and its
# signature as downloaded.
guide_url=http://127.0.0.1:$(free_port)/download
mkdir -p "$work/guide-site"
ln -s "$out" "$work/guide-site/download"
serve_folder "$work/guide-site" "$guide_url/SHA256SUMS"
# The guide's blocks, and what runs after them in each section, are the
# table's sources rows (release/roots/scenarios), taken with that address.
scenario_url=$guide_url
declare -A scenario_values=([name]="$name" [deb_version]="$deb_version" [rpm]="numecho-$version-$revision.x86_64.rpm") \
  scenario_docs=() scenario_files=([want]="$work/want")
load_scenarios sources
# guide SECTION DEST FILE...: the table's row for SECTION in a fresh root
# of its suite (roots.sh), in a folder that holds the FILEs and nothing
# else: its blocks, in order, by one shell, each one's output kept in
# LOGS as SECTION-N.log; then its script, in the same shell and folder,
# given its values, its output in SECTION-then.log (release/roots/guide.sh).
# A block that fails is shown, with the line and the command that failed.
# What they made, the files of the folder and rpmbuild's packages, is
# copied to DEST.
guide() {
  local section=$1 dest=$2 dir i=0 column value guide_values=() status=0 log row
  shift 2
  scenario_row "$section"
  dir=$(new_root "${row[0]}")
  mkdir -p "$dir/root/packaging" "$dir/root/guide" "$dest"
  [ $# -eq 0 ] || cp "$@" "$dir/root/packaging/"
  root_scripts "$dir"
  for column in "${row[@]:3}"; do
    value=$(scenario_argument "$dir" "$column") || exit
    if [[ "$column" == *': '* ]]; then
      i=$((i + 1))
      printf '%s\n' "$value" >"$dir/root/guide/$section-$i.sh"
    else
      guide_values+=("$value")
    fi
  done
  if [ "${row[2]}" = - ]; then : >"$dir/root/guide/then"; else cp "$scenarios_dir/${row[2]}" "$dir/root/guide/then"; fi
  in_root "$dir" '. /root/roots/guide.sh "$@"' "$section" "${guide_values[@]}" >"$logs/$section-guide.log" 2>&1 || status=$?
  for log in "$dir"/root/guide/*.log; do cp "$log" "$logs/$(basename "$log" .sh.log).log"; done
  find "$dir/root/packaging" -maxdepth 1 -type f -exec cp -t "$dest" {} +
  find "$dir/root/packaging" -maxdepth 1 -type l -exec cp -L -t "$dest" {} +
  if [ -d "$dir/root/rpmbuild/RPMS" ]; then find "$dir/root/rpmbuild/RPMS" -name '*.rpm' -exec cp -t "$dest" {} +; fi
  drop_root "$dir"
  if [ "$status" -ne 0 ]; then
    log=$(find "$logs" -name "$section-*.log" ! -name '*-guide.log' | LC_ALL=C sort | tail -n 1)
    tail -n 30 "${log:-$logs/$section-guide.log}" >&2
    fail "docs/packaging.md's $section steps failed in a fresh root: $(tail -n 1 "${log:-$logs/$section-guide.log}")"
  fi
}

# refusals_said LOG N: the N refusals that the root's script said in LOG,
# each by refused (lib.sh), which fails the script for any that it does
# not take.
refusals_said() {
  local said
  mapfile -t said < <(grep -E '^[^:]+: refused, status [0-9]+: ' "$1" || true)
  [ ${#said[@]} -eq "$2" ] || { cat "$1" >&2; fail "$1 says ${#said[@]} refusals, not $2"; }
  printf '%s\n' "${said[@]}"
}

# The Debian steps, on each release that the guide names: SECTION is the
# table's row, debian-SUITE, and what it built lands in $work/SECTION.
# All that lintian and blhc may say is what the guide says they say; the
# guide's own check of the .dsc and its unpacking, run again on a changed
# .dsc and a changed orig tarball, must refuse each (source-refused.sh).
changed_sources=$work/changed-sources
mkdir -p "$changed_sources"
one_byte_changed "$out/numecho_$deb_version.dsc" "$changed_sources/changed.dsc"
one_byte_changed "$out/numecho_$version.orig.tar.gz" "$changed_sources/changed.orig.tar.gz"
scenario_files[release_dsc]=$out/numecho_$deb_version.dsc
scenario_files[changed_dsc]=$changed_sources/changed.dsc
scenario_files[changed_orig]=$changed_sources/changed.orig.tar.gz
guide_deb() {
  local section=$1 built=$work/$1 said want
  guide "$section" "$built"
  grep -q 'Good signature from' "$logs/$section-1.log" || { cat "$logs/$section-1.log" >&2; fail "gpgv did not say Good signature on the tarball"; }
  { grep -q 'Good signature from' "$logs/$section-2.log" && grep -q 'extracting numecho in numecho-' "$logs/$section-2.log"; } ||
    { cat "$logs/$section-2.log" >&2; fail "gpgv did not take the .dsc, or dpkg-source did not unpack it"; }
  grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$built/numecho_${deb_version}_amd64.build" ||
    fail "the Debian build ran no test suite, or not all of it passed: $logs/$section-3.log"
  { [ -f "$built/numecho_${deb_version}_amd64.changes" ] && [ -f "$built/numecho_${deb_version}_amd64.deb" ]; } ||
    fail "the Debian steps made no numecho_${deb_version}_amd64.deb"
  said=$(<"$logs/$section-4.log")
  want=$("$root/tools/doc_block.sh" --output "$root/docs/packaging.md" 'Their one line of output')
  { [ -n "$want" ] && [ "$said" = "$want" ]; } ||
    { cat "$logs/$section-4.log" >&2; fail "lintian --pedantic and blhc --all said more than docs/packaging.md says they say"; }
  echo "gpgv: Good signature, on the tarball and the .dsc; dpkg-source -x unpacked it; dpkg-buildpackage -us -uc, the test suite passed under dh_auto_test; lintian --pedantic and blhc --all: [$said], as the guide says; logs $logs/$section-*.log"
  refusals_said "$logs/$section-then.log" 2
}

deb=$work/debian-bookworm
changes=$deb/numecho_${deb_version}_amd64.changes
package=$deb/numecho_${deb_version}_amd64.deb
deb_contents() {
  local depends
  depends=$(dpkg-deb -f "$package" Depends)
  [ "$depends" = 'libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)' ] || fail "the .deb depends on [$depends]"
  deb_files "$package" >"$work/deb-files"
  holds_files "$(basename "$package")" <(deb_files_want) "$work/deb-files"
  dpkg-deb -x "$package" "$work/deb-root"
  cmp -s "$debian/copyright" "$work/deb-root/usr/share/doc/numecho/copyright" ||
    fail "the .deb's copyright is not packaging/debian/copyright"
  doc_links "the .deb's documents" "$work/deb-root/usr/share/doc/numecho"
  runs_a_zero "the .deb's numecho" "$work/want" "$work/deb-root/usr/bin/numecho"
  echo "Depends: $depends; it holds its $(wc -l <"$work/deb-files") files; every link of its documents leads to one of them"
}

# The check's own release address, plain HTTP on 127.0.0.1, is not a
# publisher's, whose https address lintian does not report.
debian_lintian() {
  local suppress=()
  if [[ "$repo_url" == http://127.0.0.1:* ]]; then suppress=(--suppress-tags debian-watch-uses-insecure-uri); fi
  lintian --pedantic --display-info --fail-on error,warning,info,pedantic "${suppress[@]}" "$changes" >"$logs/lintian.log" 2>"$logs/lintian.err" ||
    { cat "$logs/lintian.log" "$logs/lintian.err" >&2; fail "lintian failed on $(basename "$changes")"; }
  [ ! -s "$logs/lintian.log" ] || { cat "$logs/lintian.log" >&2; fail "lintian reports on $(basename "$changes")"; }
  echo "nothing on the source, the .deb and its dbgsym"
}

# --- autopkgtest, in a fresh bookworm ------------------------------------
# The ranges are put back as they were by check_cleanup, whatever happens.
debian_autopkgtest() {
  local file bookworm status ids
  for file in /etc/subuid /etc/subgid; do
    ids=$(cat "$file" 2>/dev/null) || true
    if [[ ! "$ids" =~ (^|$'\n')root: ]]; then
      echo 'root:100000:65536' >>"$file"
      echo "added root:100000:65536 to $file for the while, for autopkgtest's user namespace"
    fi
  done
  bookworm=$(root_tarball bookworm)
  # As an ordinary user, but for a test that says it needs root: as
  # nobody, the suite would skip the tests that make a PID namespace.
  autopkgtest --no-built-binaries -U --user nobody --output-dir "$work/autopkgtest" \
    "$changes" -- unshare --tarball "$bookworm" >"$logs/autopkgtest.log" 2>&1 ||
    { status=$?; tail -n 40 "$logs/autopkgtest.log" >&2; fail "autopkgtest ended with status $status; its log is $logs/autopkgtest.log"; }
  for test in dialogue suite; do
    awk -v test="$test" '$1 == test && $2 == "PASS" { found = 1 } END { exit !found }' "$work/autopkgtest/summary" ||
      { cat "$work/autopkgtest/summary" >&2; fail "autopkgtest did not pass the $test test"; }
  done
  grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$work/autopkgtest/suite-stdout" ||
    { tail -n 20 "$work/autopkgtest/suite-stdout" >&2; fail "the suite test ran no test suite, or not all of it passed"; }
  ! grep -E '[(]Skipped[)]$|^suite: [0-9]+ tests skipped' "$work/autopkgtest/suite-stdout" >&2 ||
    fail "the suite test skipped tests, though it runs as root"
  echo "debian/tests/dialogue, as nobody, and suite, as root, passed on the installed .deb in a fresh bookworm: $(grep '^100% tests passed' "$work/autopkgtest/suite-stdout"), none skipped; log $logs/autopkgtest.log"
}

# --- debian/watch ----------------------------------------------------------
# The release address, served from here with the release's tarball and its
# signature, and an older one and another archive of the same release
# beside them, which the pattern must pass over.  The watch file names the
# release address, which the proof checks, and is pointed at a free port
# here, which nothing else serves: the README's check, beside this one,
# serves the release at its own address.
watch_url=$(sed -n 's/^\(https\{0,1\}:[^ ]*\) .*/\1/p' "$debian/watch")
served_url=http://127.0.0.1:$(free_port)/download/
sed "s,^$repo_url/,$served_url," "$debian/watch" >"$work/watch"
path=${served_url#http://127.0.0.1:*/}
site=$work/site/$path
mkdir -p "$site"
cp "$tarball" "$tarball.asc" "$site/"
cp "$tarball" "$site/numecho-1.0.0.tar.gz"
printf 'not the release\n' >"$site/$name.zip"
serve_folder "$work/site" "$served_url"
# uscan_at DIR: uscan in DIR, with that watch file, the key that
# debian/upstream holds, and a debian/changelog of an older package, 0-1,
# so that uscan must find the release as the newest one and fetch it.
uscan_at() {
  mkdir -p "$1/debian/upstream" "$1/debian/source" "$1/got"
  cp "$work/watch" "$1/debian/watch"
  cp "$debian/upstream/signing-key.asc" "$1/debian/upstream/"
  cp "$debian/source/format" "$1/debian/source/"
  "$src/packaging/make-debian-changelog.sh" <"$src/docs/changelog" >"$1/changelog"
  sed '1s/^numecho ([^)]*)/numecho (0-1)/; /^ -- /q' "$1/changelog" >"$1/debian/changelog"
  (cd "$1" && no_proxy=127.0.0.1 uscan --no-conf --verbose --download --destdir got)
}
debian_watch() {
  [ "$watch_url" = "$repo_url/" ] || fail "debian/watch looks at $watch_url, not $repo_url/"
  [ "$(sed "s,^$served_url,$repo_url/," "$work/watch")" = "$(<"$debian/watch")" ] ||
    fail "the watch file served from here is not debian/watch but for its address"
  uscan_at "$work/uscan" >"$logs/uscan.log" 2>&1 ||
    { cat "$logs/uscan.log" >&2; fail "uscan could not fetch and verify the release from debian/watch"; }
  cmp -s "$work/uscan/got/numecho_$version.orig.tar.gz" "$tarball" ||
    { cat "$logs/uscan.log" >&2; fail "uscan did not fetch $name.tar.gz as the newest release"; }
  # The guide's uscan block, as pasted in a fresh packager's root of each
  # release that the guide names, beside the source unpacked with debian/
  # and nothing else, its watch file pointed at the same site served over
  # https, as a publisher's is, by a certificate that the root's
  # ca-certificates takes once the block installs it: what the block
  # installs must be all that uscan needs.
  local suite dir block tls_url tls_port tls=$work/tls verified fingerprint
  fingerprint=$(key_fingerprint "$debian/upstream/signing-key.asc")
  # shellcheck disable=SC2016 # the guide's words, backquotes and all
  block=$("$root/tools/doc_block.sh" "$root/docs/packaging.md" 'In the folder that holds `numecho-1.8.0`')
  mkdir -p "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>"$tls/openssl.log" ||
    { cat "$tls/openssl.log" >&2; fail "openssl made no certificate"; }
  tls_port=$(free_port)
  tls_url=https://127.0.0.1:$tls_port/${path}
  # shellcheck disable=SC2016 # python's own text
  python3 -c 'import http.server, ssl, sys, functools
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()' "$work/site" "$tls_port" "$tls/cert.pem" "$tls/key.pem" >"$work/server-$tls_port.log" 2>&1 </dev/null &
  served_by+=("$!")
  for _ in $(seq 50); do
    curl -fs --cacert "$tls/cert.pem" -o /dev/null "$tls_url" && break
    sleep 0.2
  done
  curl -fs --cacert "$tls/cert.pem" -o /dev/null "$tls_url" || { cat "$work/server-$tls_port.log" >&2; fail "nothing answers at $tls_url"; }
  for suite in bookworm trixie; do
    dir=$(new_root "$suite-buildd")
    cp -r "$src" "$dir/root/$name"
    debian_dir "$dir/root/$name"
    sed "s,^$served_url,$tls_url," "$work/watch" >"$dir/root/$name/debian/watch"
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp "$tls/cert.pem" "$dir/usr/local/share/ca-certificates/numecho-check.crt"
    # shellcheck disable=SC2016 # the block, expanded in the root's shell
    in_root "$dir" 'cd /root && apt-get update >/root/apt.log 2>&1 && no_proxy=127.0.0.1 bash -euo pipefail -c "$1"' "$block" >"$logs/uscan-guide-$suite.log" 2>&1 ||
      { tail -n 20 "$logs/uscan-guide-$suite.log" >&2; fail "the guide's uscan block failed in a fresh $suite"; }
    # Debian 12's uscan checks with gpgv, 13's with sopv, which prints the
    # time and the fingerprint of the key that made the signature.
    verified=$(grep -E -e "Good signature from|^[0-9TZ:-]+ $fingerprint " "$logs/uscan-guide-$suite.log") || true
    { cmp -s "$dir/root/numecho_$version.orig.tar.gz" "$tarball" && [ -n "$verified" ]; } ||
      { cat "$logs/uscan-guide-$suite.log" >&2; fail "the guide's uscan block in a fresh $suite did not fetch and check $name.tar.gz"; }
    drop_root "$dir"
    echo "the guide's uscan block in a fresh $suite, over https: [${verified#gpgv: }], numecho_$version.orig.tar.gz"
  done
  # And it refuses the tarball once the signature does not match it.
  printf 'x' >>"$site/$name.tar.gz"
  refused "uscan, the tarball changed after signing" "$logs/uscan-bad.log" 'said:OpenPGP signature did not verify' uscan_at "$work/uscan-bad"
  echo "debian/watch finds $name.tar.gz at the release address, checks it against debian/upstream/signing-key.asc, and refuses it altered"
}

# --- the RPM ---------------------------------------------------------------
# The RPM steps on each Debian release that the guide gives them for, one
# row each: the section, release/roots/scenarios' label, whose row names
# the root and which names the logs, and the text before the line that the
# guide gives as rpmlint's last there.
rpm_guides=(
  'rpm-bookworm|the time aside, on Debian 12'
  'rpm-trixie|and with this one on Debian 13'
)
# guide_rpmbuild SECTION LOOKUP: the section's steps, in a fresh root.
guide_rpmbuild() {
  local section=$1 lookup=$2 rpm_file said want
  rpm_file=$work/$section/numecho-$version-$revision.x86_64.rpm
  guide "$section" "$work/$section"
  grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$logs/$section-2.log" ||
    fail "the RPM build's %check ran no test suite, or not all of it passed: $logs/$section-2.log"
  [ -f "$rpm_file" ] || fail "the RPM steps made no $(basename "$rpm_file")"
  # The build log shows each compile line, and on it the distribution's
  # flags are the last word on the optimisation.
  grep -E '^/usr/bin/c\+\+ .* -c [^ ]*/src/main\.cpp$' "$logs/$section-2.log" >"$work/$section-compile" ||
    fail "the RPM build's log shows no compile line of src/main.cpp: $logs/$section-2.log"
  [ "$(grep -oE ' -O[^ ]*' "$work/$section-compile" | sort -u)" = ' -O2' ] ||
    { cat "$work/$section-compile" >&2; fail "the RPM build compiles src/main.cpp with more than rpm's -O2"; }
  # rpmlint's last line, as the guide gives it for this release, the time
  # aside.
  want=$("$root/tools/doc_block.sh" --output "$root/docs/packaging.md" "$lookup" | sed 's/; has taken .*//; s/^ *//')
  said=$(tail -n 1 "$logs/$section-3.log" | sed 's/; has taken .*//; s/^ *//; s/ *$//')
  { [ -n "$want" ] && [ "$said" = "$want" ]; } || { cat "$logs/$section-3.log" >&2; fail "rpmlint ended with [$said], where the guide says [$want]"; }
  grep -qxF "numecho-$version-$revision.x86_64.rpm, put in by rpm: runs a 0, exact output" "$logs/$section-then.log" ||
    { cat "$logs/$section-then.log" >&2; fail "the RPM did not run a 0 where it was built"; }
  echo "rpmbuild -ta --nodeps, %check passed, src/main.cpp compiled with -O2 alone; rpmlint: $said; put in by rpm there, it runs a 0; logs $logs/$section-*.log"
}
# rpm_contents SECTION: the RPM that the section's steps made, read here;
# its binary runs where it was built (release/roots/rpm.sh), since a
# newer Debian's asks for a newer C++ runtime than this machine may have.
rpm_contents() {
  local section=$1 rpm_file
  rpm_file=$work/$section/numecho-$version-$revision.x86_64.rpm
  [ "$(rpm -qp --qf '%{ARCH}' "$rpm_file")" = x86_64 ] || fail "$(basename "$rpm_file") is not for x86_64"
  # The files and folders, each file with its %doc (d) or %license (l)
  # mark, as every numecho RPM holds them.
  rpm_files "$rpm_file" >"$work/$section-files"
  holds_files "$(basename "$rpm_file")" <(rpm_files_want) "$work/$section-files"
  echo "$(basename "$rpm_file"): x86_64, and the files of every numecho RPM"
}
# --- rebuilding a release from its build record ---------------------------
# The guide's rebuild, pasted in a fresh Debian 12 with nothing of the
# release's build root: the amd64 .deb, the same bytes, and nothing left
# behind; then the arm64 one, built there by a cross compiler, from its
# record the same way, kept with --keep (rebuild.sh).  Then the refusals
# (refusals.sh), each by its words.
record=$out/numecho_${deb_version}_amd64.buildinfo
scenario_files[cross_record]=$out/numecho_${deb_version}_arm64.buildinfo
rebuild_deb() {
  local said arch sum
  guide rebuild "$work/rebuilt"
  for arch in amd64:2 arm64:then; do
    said=$(tail -n 1 "$logs/rebuild-${arch#*:}.log")
    arch=${arch%:*}
    read -r sum _ < <(sha256sum "$out/numecho_${deb_version}_$arch.deb")
    [[ "$said" == "reproduced: numecho_${deb_version}_$arch.deb, "*", SHA-256 $sum"* ]] ||
      { cat "$logs/rebuild-2.log" "$logs/rebuild-then.log" >&2; fail "the $arch rebuild did not say reproduced, with the release's SHA-256"; }
    echo "$said"
  done
  [ ! -e "$work/rebuilt/rebuilt-numecho_${deb_version}_amd64.deb" ] || fail "the amd64 rebuild left its .deb behind, unasked"
  cmp "$work/rebuilt/rebuilt-numecho_${deb_version}_arm64.deb" "$out/numecho_${deb_version}_arm64.deb" ||
    fail "the arm64 .deb kept by --keep is not the release's, though the rebuild said so"
  echo "amd64: nothing left behind; arm64: kept by --keep, the release's bytes"
}
# The cases, each with the words it must print: the release's own files
# changed by one byte, or signed by a key that the keyring given does not
# hold, fail gpgv before anything is built; records signed by a key that it
# does hold reach the checks after it.  That key is made here for the
# while, and signs them as the release key signs its own.
rebuild_refusals() {
  local fixtures=$work/refusals got=$work/refusals-done case want said fields upstream_orig=numecho_$version.orig.tar.gz
  mkdir -p "$fixtures"
  export GNUPGHOME=$work/fixture-gnupg
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-gen-key 'Fixture <fixture@example.invalid>' ed25519 sign 1d 2>/dev/null
  gpg --batch --export 'Fixture <fixture@example.invalid>' | cat "$out/apt/numecho-archive-keyring.gpg" - >"$fixtures/fixtures.gpg"
  gpgv --keyring "$out/apt/numecho-archive-keyring.gpg" --output "$work/record" "$record" 2>/dev/null
  # signed NAME SED: the record's text changed by SED, signed by that key.
  signed() {
    sed -E "$2" "$work/record" >"$work/$1"
    if cmp -s "$work/record" "$work/$1"; then fail "the record for $1 is not changed"; fi
    gpg --batch --quiet --clearsign --local-user 'Fixture <fixture@example.invalid>' --output "$fixtures/$1.buildinfo" "$work/$1"
  }
  signed changed-sum "s/^ [0-9a-f]{64} ([0-9]+ numecho_${deb_version}_amd64[.]deb)\$/ $(printf '0%.0s' {1..64}) \1/"
  signed old-cmake 's/^ cmake \(= [^)]+\)/ cmake (= 0.0-0)/'
  signed no-cross-compiler 's/^Architecture: amd64$/Architecture: arm64/'
  signed no-cmake '/^ cmake \(= [^)]+\),$/d'
  signed other-version 's/^Version: .*/Version: 1.6.0-1/'
  gpgconf --kill gpg-agent
  unset GNUPGHOME
  one_byte_changed "$record" "$fixtures/changed.buildinfo"
  one_byte_changed "$out/numecho_$deb_version.dsc" "$fixtures/changed.dsc"
  one_byte_changed "$out/$upstream_orig" "$fixtures/changed.orig.tar.gz"
  one_byte_changed "$tarball" "$fixtures/changed.tar.gz"
  # NAME|KEYRING|RECORD|CHANGED|REPLACED|WORDS: WORDS, a grep -E pattern,
  # each line of it to be found in NAME.out, where the rebuild is refused
  # with status 1 (refusals.sh).
  local cases=(
    "changed-record|numecho-archive-keyring.gpg|$(basename "$record")|changed.buildinfo|$(basename "$record")|BAD signature
^rebuild: $(basename "$record"): the signature does not verify with ./numecho-archive-keyring.gpg; nothing was built\$"
    "foreign-key|numecho-archive-keyring.gpg|changed-sum.buildinfo|-|-|No public key
^rebuild: changed-sum.buildinfo: the signature does not verify with ./numecho-archive-keyring.gpg; nothing was built\$"
    "changed-dsc|numecho-archive-keyring.gpg|$(basename "$record")|changed.dsc|numecho_$deb_version.dsc|BAD signature
^rebuild: numecho_$deb_version.dsc: the signature does not verify with ./numecho-archive-keyring.gpg; nothing was built\$"
    "changed-orig|numecho-archive-keyring.gpg|$(basename "$record")|changed.orig.tar.gz|$upstream_orig|BAD signature
^rebuild: $upstream_orig: the signature does not verify with ./numecho-archive-keyring.gpg; nothing was built\$"
    "changed-sum|fixtures.gpg|changed-sum.buildinfo|-|-|^differs: numecho_${deb_version}_amd64.deb, rebuilt as ./rebuilt-"
    "old-cmake|fixtures.gpg|old-cmake.buildinfo|-|-|E: Version '0.0-0' for 'cmake' was not found
^rebuild: the root of the record's packages could not be made\$"
    "no-cross-compiler|fixtures.gpg|no-cross-compiler.buildinfo|-|-|names no cross compiler \(crossbuild-essential-arm64\)"
    "other-version|fixtures.gpg|other-version.buildinfo|-|-|^rebuild: other-version.buildinfo records the build of numecho 1.6.0-1, and numecho_$deb_version.dsc is numecho $deb_version; nothing was built\$"
    "no-cmake|fixtures.gpg|no-cmake.buildinfo|-|-|dpkg-checkbuilddeps: error: Unmet build dependencies: .*cmake
^rebuild: the build in the root failed, or made no numecho_${deb_version}_amd64.deb; above are the last lines of its log\$"
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"${case%%$'\n'*}"
    echo "${fields[0]} ${fields[1]} ${fields[2]} ${fields[3]} ${fields[4]}"
    want=${fields[5]}$'\n'${case#*$'\n'}
    [ "$case" != "${case#*$'\n'}" ] || want=${fields[5]}
    printf '%s\n' "$want" >"$fixtures/${fields[0]}.want"
  done >"$fixtures/cases"
  guide refusals "$got" "$fixtures"/*
  for case in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"${case%%$'\n'*}"
    said=$got/${fields[0]}.out
    # What is refused with nothing built is refused before the root is made.
    if [[ "$case" == *'nothing was built'* ]] && grep -q '^rebuild: a fresh ' "$said"; then
      cat "$said" >&2
      fail "the rebuild of ${fields[0]} went on to make a root"
    fi
  done
  refusals_said "$logs/refusals-then.log" $((${#cases[@]} + 1))
}

# --- the proofs --------------------------------------------------------
# Four at a time, whatever NUMECHO_PROOF_JOBS says: the guide's roots wait
# on Debian's archive and on dpkg more than on the processors.
item_jobs=4
# The guide's two builds, each with its suite, and its rebuilds, side by
# side; what reads a build waits for it.
keep_file /etc/subuid
keep_file /etc/subgid
proof "packaging/settings: each value where the tree names its placeholder" -- settings_named
proof "packaging: the publisher's values, the recipe, the key, the licence" -- packaging
proof "reuse lint" -- reuse_lint
proof_start "docs/packaging.md's Debian steps, pasted in a fresh buildd bookworm" -- guide_deb debian-bookworm
proof_start "docs/packaging.md's Debian steps, pasted in a fresh buildd trixie" -- guide_deb debian-trixie
for rpm_guide in "${rpm_guides[@]}"; do
  scenario_row "${rpm_guide%%|*}"
  proof_start "docs/packaging.md's RPM steps, pasted in a fresh buildd ${row[0]%-buildd}" -- guide_rpmbuild "${rpm_guide%%|*}" "${rpm_guide#*|}"
  proof_start "the RPM of the ${row[0]%-buildd} steps: its files" after "docs/packaging.md's RPM steps, pasted in a fresh buildd ${row[0]%-buildd}" -- \
    rpm_contents "${rpm_guide%%|*}"
done
proof_start "uscan" -- debian_watch
proof_start "docs/packaging.md's rebuild from the amd64 and the arm64 .buildinfo, pasted in a fresh bookworm" -- rebuild_deb
proof_start "the rebuild's refusals: a changed record, .dsc or orig tarball, a key not in the keyring, a changed checksum, a version gone from the archive, no cross compiler, no cmake, another version's record, a changed tarball" -- rebuild_refusals
proof_start "the .deb: Depends, files, a 0" after "docs/packaging.md's Debian steps, pasted in a fresh buildd bookworm" -- deb_contents
proof_start "lintian --pedantic --display-info" after "docs/packaging.md's Debian steps, pasted in a fresh buildd bookworm" -- debian_lintian
proof_start "autopkgtest in a fresh bookworm" after "docs/packaging.md's Debian steps, pasted in a fresh buildd bookworm" -- debian_autopkgtest
echo "check-sources: logs in $logs"
proofs_end
