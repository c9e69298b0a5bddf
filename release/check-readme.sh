#!/usr/bin/env bash
# Pastes the README's quick start, docs/install.md's steps, and the install
# line of the static tarballs' README, as a new user would: verbatim, with
# only the publisher's addresses replaced, each in a fresh minimal Debian
# made by mmdebstrap (roots.sh), never on this machine.  The release in OUT
# is served over HTTP on 127.0.0.1, at the address it was made for, and the
# checkout's commits beside it, for the clone line, by a server this check
# starts and stops:
#
#   Debian 12 and 13   the quick start: what the build needs, the clone,
#                      the program alone built and started on a 0, and the
#                      whole suite, each block timed; Checking a download:
#                      its download of the tarball into an empty folder,
#                      its check, and refusing it once one byte changed;
#                      the static tarball unpacked, run, installed by its
#                      README's line, manual page included, and removed by
#                      its remove line; the apt steps: a 0 through the
#                      installed numecho, its manual page, and a purge that
#                      leaves only what the doc says.  The roots have no
#                      man: the manual page's apt line installs it
#   Debian 12          the .deb installed from its file; numecho:i386
#                      through multiarch; apt upgrade from the
#                      previous release's .deb; the source tarball built
#                      as the quick start builds, and installed and
#                      uninstalled as docs/install.md says, which leaves
#                      only the folders that it names
#   Debian 11          the apt steps refused for the C library, naming
#                      libc6, and the static binary running a 0 instead
#
#   release/check-readme.sh OUT        (release/check.sh runs it)
#
# OUT must be made with NUMECHO_REPO_URL=http://127.0.0.1:PORT/download.
# NUMECHO_PREVIOUS_RELEASE is the commit that released the version before
# this one; its .deb is built as its own tree builds it.  The scenarios are
# the table's readme rows (release/roots/scenarios), each a script of
# release/roots with the docs' blocks that the row names; they run two
# at a time; one line for each proof, and a count.

. "$(dirname "$0")/lib.sh"
check_setup "$@"
. "$root/release/roots.sh"
readme=$root/README.md
install_doc=$root/docs/install.md
address=$(placeholder NUMECHO_REPO_URL)
# The commit that released 1.7.1; after each release, the commit that
# released it (docs/releasing.md).
previous=${NUMECHO_PREVIOUS_RELEASE:-9740e712c23db8bd0a9dd346fab9bdf0863d465c}

url=$(sed -n 's|^URIs: \(.*\)/apt$|\1|p' "$out/apt/numecho.sources")
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/download$ ]] ||
  fail "$out was made for $url; make it with NUMECHO_REPO_URL=http://127.0.0.1:PORT/download"

# The docs' blocks are taken, with the release's address, by the table's
# rows, when each runs; the clone line's address is the checkout's,
# served beside the release.
scenario_url=$url
git_placeholder=$(placeholder NUMECHO_GIT_URL)
git_url=${url%/download}/git/numecho.git
declare -A scenario_values=() scenario_files=() scenario_docs=() scenario_after=()
# What docs/install.md says the source's uninstall leaves on a fresh Debian.
# shellcheck disable=SC2016 # the doc's backquotes, in the patterns
source_left=$(tr '\n' ' ' <"$install_doc" | grep -o 'on a fresh Debian, the install makes `[^`]*` and `[^`]*` in `/usr/local`' |
  sed 's|.*makes `\([^`]*\)` and `\([^`]*\)` in `/usr/local`|/usr/local/\1 /usr/local/\2|' |
  tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ') ||
  fail "docs/install.md does not say which folders the source's uninstall leaves on a fresh Debian"

addresses() {
  local named
  cat "$readme" "$install_doc" | grep -o "$address/[^ )\`]*" | sort -u >"$work/addresses"
  [ -s "$work/addresses" ] || fail "the README and docs/install.md name no address of the release"
  while read -r named; do
    test -e "$out/${named#"$address"/}" || fail "the README or docs/install.md names $named, which the release does not hold"
    named=${named#"$address"/}
    echo "${named:-the folder itself}"
  done <"$work/addresses"
}
proof "every address in the README and docs/install.md is a file of the release" -- addresses

# The release as a user downloads it, and what a run on a 0 must print.
mkdir -p "$work/site" "$work/incoming"
ln -s "$out" "$work/site/download"
# The checkout's commits, as a bare repository that git clones over HTTP.
git clone -q --bare --no-local "$root" "$work/site/git/numecho.git"
git -C "$work/site/git/numecho.git" update-server-info
serve_folder "$work/site" "$url/SHA256SUMS"
tarball=$name-linux-x86_64.tar.gz
cp "$out/$tarball" "$work/want" "$work/incoming/"
# One byte changed, in the middle of the compressed stream.
one_byte_changed "$out/$tarball" "$work/incoming/changed.tar.gz"
tar -xzf "$out/$tarball" -C "$work" "$name-linux-x86_64/README.md"
scenario_docs[linux-x86_64/README.md]=$work/$name-linux-x86_64/README.md
scenario_values=([tarball]="$tarball" [name]="$name" [deb_version]="$deb_version" [source_left]="$source_left")

# scenario ROW: the script of ROW, a row of load_scenarios, with its
# arguments, in a fresh root of its suite that holds the downloads in
# /root/incoming; its output is shown only when it fails.
scenario() {
  local row column value arguments=() dir log
  IFS=$'\x1f' read -r -a row <<<"$1"
  dir=$(new_root "${row[0]}")
  cp -r "$work/incoming" "$dir/root/incoming"
  root_scripts "$dir"
  for column in "${row[@]:3}"; do
    value=$(scenario_argument "$dir" "$column") || exit
    arguments+=("${value//"$git_placeholder"/"$git_url"}")
  done
  log=$work/${row[0]}-${row[2]%.sh}.log
  if ! in_root "$dir" ". /root/roots/lib.sh; . /root/roots/common.sh; . /root/roots/${row[2]}" "${arguments[@]}" >"$log" 2>&1; then
    sed 's/^/    /' "$log" >&2
    fail "Debian ${row[0]}, ${row[1]}: failed (the lines above are its output)"
  fi
  drop_root "$dir"
  sed -n 's/^report: //p' "$log"
}

# The previous release's amd64 package, built from its commit as its own
# tree builds it: CPack up to 1.3.x, packaging/debian from 1.4.0 on, with
# the packages' link and without the suite, which it passed then.
previous_deb() {
  local tree=$work/previous/numecho
  mkdir -p "$tree"
  git -C "$root" archive "$previous" | tar -x -C "$tree"
  if [ -d "$tree/packaging/debian" ]; then
    debian_dir "$tree"
    (cd "$tree" && DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -b -us -uc) >"$work/previous.log" 2>&1 ||
      { tail -n 40 "$work/previous.log" >&2; fail "the previous release's .deb did not build with its packaging/debian"; }
    cp "$work"/previous/numecho_*_amd64.deb "$work/previous.deb"
    echo "built by dpkg-buildpackage from its packaging/debian"
  else
    (cd "$tree" && cmake --preset package >/dev/null && cmake --build --preset package >/dev/null &&
      cd build-package && umask 022 && cpack -G DEB >/dev/null) >"$work/previous.log" 2>&1 ||
      { tail -n 40 "$work/previous.log" >&2; fail "the previous release's .deb did not build with CPack"; }
    cp "$tree"/build-package/numecho_*_amd64.deb "$work/previous.deb"
    echo "built by CPack, as its tree has no packaging/debian"
  fi
  local old
  old=$(dpkg-deb -f "$work/previous.deb" Version)
  dpkg --compare-versions "$old" lt "$deb_version" || fail "the previous release's .deb is $old, not older than $deb_version"
  echo "numecho $old, from $previous"
}
cp "$out/$name.tar.gz" "$out/numecho_${deb_version}_amd64.deb" "$work/incoming/"
proof_start "the previous release's .deb" -- previous_deb

scenario_files[previous_deb]=$work/previous.deb
scenario_after[previous_deb]="the previous release's .deb"

# Two at a time, whatever NUMECHO_PROOF_JOBS says: each waits on the archive
# and on dpkg more than on the processors.  In the table's order, which
# puts the longest first, so that the two slots end together; a row that
# takes a file that a proof makes waits for that proof.
item_jobs=2
load_scenarios readme
for line in "${scenario_rows[@]}"; do
  IFS=$'\x1f' read -r -a row <<<"$line"
  after=()
  for column in "${row[@]:3}"; do
    if [[ "$column" == @* ]] && [ -n "${scenario_after[${column#@}]:-}" ]; then after+=("${scenario_after[${column#@}]}"); fi
  done
  [ ${#after[@]} -eq 0 ] || after=(after "${after[@]}")
  proof_start "Debian ${row[0]}: ${row[1]}" "${after[@]}" -- scenario "$line"
done
proofs_end
