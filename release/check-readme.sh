#!/usr/bin/env bash
# Pastes the README's steps, and the install line of the static tarballs'
# README, as a new user would: verbatim, with only the publisher's address
# replaced, each in a fresh minimal Debian made by mmdebstrap (roots.sh),
# never on this machine.  The release in OUT is served over HTTP on
# 127.0.0.1, at the address it was made for, by a server this check starts
# and stops:
#
#   Debian 12 and 13   Checking a download, in a folder of one downloaded
#                      tarball, and refusing it once one byte changed; the
#                      static tarball unpacked, run, installed by its
#                      README's line, manual page included, and removed by
#                      its remove line; the apt steps:
#                      a 0 through the installed numecho, its manual page,
#                      and a purge that leaves only what the README says
#   Debian 12          the .deb installed from its file; numecho:i386
#                      through multiarch; apt upgrade from the
#                      previous release's .deb; the source's steps, from
#                      installing what the build needs to the uninstall,
#                      which leaves only the folders that the README names
#   Debian 11          the apt steps refused for the C library, naming
#                      libc6, and the static binary running a 0 instead
#
#   release/check-readme.sh OUT        (release/check.sh runs it)
#
# OUT must be made with NUMECHO_REPO_URL=http://127.0.0.1:PORT/download.
# NUMECHO_PREVIOUS_RELEASE is the commit that released the version before
# this one; its .deb is built as its own tree builds it.  The scenarios run
# two at a time; one line for each proof, and a count.
# shellcheck disable=SC2016 # the scripts for the roots are quoted whole: they expand there, from their arguments

. "$(dirname "$0")/lib.sh"
check_setup "$@"
. "$root/release/roots.sh"
readme=$root/README.md
address=$(placeholder NUMECHO_REPO_URL)
# The commit that released 1.5.0; after each release, the commit that
# released it (docs/HACKING.md).
previous=${NUMECHO_PREVIOUS_RELEASE:-e7f1aa4236eacf03c60016aa873aa602c49c1585}

url=$(sed -n 's|^URIs: \(.*\)/apt$|\1|p' "$out/apt/numecho.sources")
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/download$ ]] ||
  fail "$out was made for $url; make it with NUMECHO_REPO_URL=http://127.0.0.1:PORT/download"

# block TEXT [FILE]: the first code block after the first line of FILE (the
# README) that holds TEXT, with the publisher's address replaced by the
# release's; a block that is not there fails the check.
block() { doc_block_for "$url" "${2:-$readme}" "$1"; }
prerequisites=$(block 'The check needs `curl` and `gpgv`')
checking=$(block 'in the folder you downloaded one file or several to')
apt_key=$(block '**From the apt repository**')
apt_source=$(block 'Then add the source, and install numecho')
apt_source_only=$(head -n 1 <<<"$apt_source")
apt_install=$(tail -n +2 <<<"$apt_source")
apt_remove=$(block 'To remove it again')
package_file=$(block '**A package file**')
static_steps=$(block '**A static binary**')
source_needs=$(block 'install what the build needs once')
source_start=$(block 'Build and start the program')
source_suite=$(block 'Build and run the whole test suite')
source_install=$(block 'Then install it and uninstall it again')
# What the README says the source's uninstall leaves on a fresh Debian.
source_left=$(tr '\n' ' ' <"$readme" | grep -o 'on a fresh Debian, the install makes `[^`]*` and `[^`]*` in `/usr/local`' |
  sed 's|.*makes `\([^`]*\)` and `\([^`]*\)` in `/usr/local`|/usr/local/\1 /usr/local/\2|' |
  tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ') ||
  fail "the README does not say which folders the source's uninstall leaves on a fresh Debian"
[ "$apt_install" = 'apt install numecho' ] || fail "the apt block's second line is not apt install numecho: $apt_install"

addresses() {
  local named
  sed -n '/^## Download/,/^## How a run ends/p' "$readme" | grep -o "$address/[^ )\`]*" | sort -u >"$work/addresses"
  [ -s "$work/addresses" ] || fail "README names no address of the release"
  while read -r named; do
    test -e "$out/${named#"$address"/}" || fail "README names $named, which the release does not hold"
    named=${named#"$address"/}
    echo "${named:-the folder itself}"
  done <"$work/addresses"
}
proof "every address in Download and Install is a file of the release" -- addresses

# The release as a user downloads it, and what a run on a 0 must print.
mkdir -p "$work/site" "$work/incoming"
ln -s "$out" "$work/site/download"
serve_folder "$work/site" "$url/SHA256SUMS"
tarball=$name-linux-x86_64.tar.gz
cp "$out/$tarball" "$work/want" "$work/incoming/"
# One byte changed, in the middle of the compressed stream.
one_byte_changed "$out/$tarball" "$work/incoming/changed.tar.gz"
tar -xzf "$out/$tarball" -C "$work" "$name-linux-x86_64/README.md"
binary_install=$(block 'Run `./numecho` where it lies, or install it' "$work/$name-linux-x86_64/README.md")
binary_remove=$(block 'To remove it again, as root' "$work/$name-linux-x86_64/README.md")

# scenario SUITE LABEL SCRIPT ARGUMENTS...: SCRIPT in a fresh root of SUITE
# that holds the downloads in /root/incoming; its output is shown only when
# it fails.
scenario() {
  local suite=$1 label=$2 script=$3 dir log
  shift 3
  dir=$(new_root "$suite")
  cp -r "${incoming:-$work/incoming}" "$dir/root/incoming"
  log=$work/$suite-${label// /-}.log
  if ! in_root "$dir" "$script" "$@" >"$log" 2>&1; then
    sed 's/^/    /' "$log" >&2
    fail "Debian $suite, $label: failed (the lines above are its output)"
  fi
  drop_root "$dir"
  sed -n 's/^report: //p' "$log"
}

# What every root's scripts share, at their start: fail and runs_a_zero
# as lib.sh defines them, and snapshot, which lists every file and folder
# of the system but for the package managers' state, caches, logs and the
# kernel's folders.
helpers="lib_root=/
$(declare -f fail runs_a_zero)"'
snapshot() { find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run -o -path /var/lib/apt \
  -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log -o -path /root/incoming \) -prune -o -print | LC_ALL=C sort; }
# has_page: man numecho shows numecho'\''s page.
has_page() { local page; page=$(man numecho 2>/dev/null); [[ "$page" == *"numecho - "* ]] || fail "man numecho shows no page"; }
'
checking_script=$helpers'
bash -euo pipefail -c "$1"
mkdir /root/downloads && cd /root/downloads && cp /root/incoming/'"$tarball"' .
bash -c "$2" >good.log 2>&1 || { cat good.log; echo "the checking steps failed on a good download"; exit 1; }
cat good.log
{ grep -q "Good signature" good.log && grep -qx "'"$tarball"': OK" good.log; } || { echo "the check did not say Good signature and OK"; exit 1; }
if grep -i "warning" good.log; then echo "a good check warns"; exit 1; fi
fingerprint=$(sed -n "s/.*using [A-Z0-9]* key \([0-9A-F]\{40\}\)$/\1/p" good.log)
[ -n "$fingerprint" ] || { echo "gpgv printed no fingerprint"; exit 1; }
cp /root/incoming/changed.tar.gz '"$tarball"'
if bash -c "$2" >bad.log 2>&1; then cat bad.log; echo "the checking steps accepted a changed tarball"; exit 1; fi
cat bad.log
grep -qx "'"$tarball"': FAILED" bad.log || { echo "sha256sum did not say FAILED for the changed tarball"; exit 1; }
echo "report: Checking a download: one tarball OK, key $fingerprint; with one byte changed: FAILED, status nonzero"
'

static_script=$helpers'
mkdir /root/downloads && cd /root/downloads && cp /root/incoming/'"$tarball"' .
runs_a_zero "the static block" /root/incoming/want bash -c "$1"
cd '"$name"'-linux-x86_64
bash -c "$2" || { echo "the tarball README'\''s install line failed"; exit 1; }
cd /
runs_a_zero /usr/local/bin/numecho /root/incoming/want /usr/local/bin/numecho
[ "$(command -v numecho)" = /usr/local/bin/numecho ] || { echo "numecho on PATH is $(command -v numecho)"; exit 1; }
[ "$(readlink -f "$(man -w numecho)")" = /usr/local/share/man/man1/numecho.1 ] || { echo "man -w numecho: $(man -w numecho 2>&1)"; exit 1; }
has_page
bash -c "$3" || { echo "the tarball README'\''s remove line failed"; exit 1; }
for f in /usr/local/bin/numecho /usr/local/share/man/man1/numecho.1; do
  [ ! -e "$f" ] || { echo "the remove line left $f"; exit 1; }
done
[ -d /usr/local/share/man/man1 ] || { echo "the remove line took /usr/local/share/man/man1 with it"; exit 1; }
echo "report: unpacked and run: a 0; the README'\''s install line: /usr/local/bin/numecho runs a 0, man numecho shows its page; its remove line: both gone, the folders kept"
'

apt_script=$helpers'
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$3"
snapshot >/tmp/before
bash -euo pipefail -c "$4"
runs_a_zero "numecho from apt" /root/incoming/want numecho
[ "$(command -v numecho)" = /usr/bin/numecho ] || { echo "numecho on PATH is $(command -v numecho)"; exit 1; }
[ "$(man -w numecho)" = /usr/share/man/man1/numecho.1.gz ] || { echo "man -w numecho: $(man -w numecho 2>&1)"; exit 1; }
has_page
# apt asks before it removes a package; the user answers yes.
printf "y\n" | bash -euo pipefail -c "$5"
status=$(dpkg-query -W -f="\${Status}" numecho 2>/dev/null) || true
[ "$status" != "install ok installed" ] || { echo "numecho is still installed"; exit 1; }
snapshot >/tmp/after
if ! cmp -s /tmp/before /tmp/after; then echo "the install and purge changed these:"; diff /tmp/before /tmp/after; exit 1; fi
test -f /etc/apt/keyrings/numecho-archive-keyring.gpg && test -f /etc/apt/sources.list.d/numecho.sources &&
  test -f /root/SHA256SUMS && dpkg-query -W curl gpgv >/dev/null ||
  { echo "the purge does not leave what the README says"; exit 1; }
echo "report: the apt steps: numecho runs a 0, man numecho shows its page; apt remove --purge leaves the keyring, the source, curl, gpgv and the checksums, and nothing else"
'

apt_refused_script='
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$3"
status=0
bash -euo pipefail -c "$4" >/tmp/install.log 2>&1 || status=$?
cat /tmp/install.log
[ "$status" -ne 0 ] || { echo "apt install numecho succeeded"; exit 1; }
grep -q "Depends: libc6 (>= " /tmp/install.log || { echo "the refusal does not name libc6"; exit 1; }
echo "report: apt install numecho refused, status $status: $(grep -m 1 -o "Depends: libc6 .*" /tmp/install.log)"
'

i386_script=$helpers'
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$3"
dpkg --add-architecture i386 && apt-get update -q >/dev/null && apt-get install -y -q numecho:i386 >/tmp/i386.log 2>&1 ||
  { cat /tmp/i386.log; exit 1; }
[ "$(dpkg-query -W -f="\${Architecture}" numecho)" = i386 ] || { echo "numecho installed is not the i386 one"; exit 1; }
runs_a_zero "numecho:i386" /root/incoming/want numecho
echo "report: dpkg --add-architecture i386, apt install numecho:i386: it runs a 0"
'

upgrade_script=$helpers'
apt-get install -y -q /root/incoming/previous.deb >/tmp/previous.log 2>&1 || { cat /tmp/previous.log; exit 1; }
old=$(dpkg-query -W -f="\${Version}" numecho)
bash -euo pipefail -c "$1"
bash -euo pipefail -c "$2"
bash -euo pipefail -c "$3"
apt upgrade -y >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log; exit 1; }
new=$(dpkg-query -W -f="\${Version}" numecho)
[ "$new" = "$4" ] || { cat /tmp/upgrade.log; echo "after apt upgrade, numecho is $new"; exit 1; }
runs_a_zero "numecho after apt upgrade" /root/incoming/want numecho
echo "report: numecho $old from its .deb, then the apt steps and apt upgrade: numecho $new, which runs a 0"
'

package_script=$helpers'
cd /root/incoming
bash -euo pipefail -c "$1" >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
runs_a_zero "numecho from the package file" /root/incoming/want numecho
apt remove --purge -y numecho >/dev/null 2>&1
test ! -e /usr/bin/numecho || { echo "apt remove --purge left /usr/bin/numecho"; exit 1; }
echo "report: apt install of the .deb file: numecho runs a 0; apt remove --purge removes it"
'

source_script=$helpers'
tar -xzf /root/incoming/'"$name"'.tar.gz -C /root && cd /root/'"$name"'
bash -euo pipefail -c "$1" >/tmp/needs.log 2>&1 || { cat /tmp/needs.log; exit 1; }
# What the build needs is installed; the build and the suite need no
# network, and have none.
printf "0\n" | unshare --net bash -c "$2" >/tmp/start.log 2>/tmp/err || { cat /tmp/start.log /tmp/err; exit 1; }
tail -n 5 /tmp/start.log | cmp - /root/incoming/want || { cat /tmp/start.log; echo "the build-and-start block: not the run on a 0"; exit 1; }
unshare --net bash -c "$3" >/tmp/suite.log 2>&1 || { cat /tmp/suite.log; echo "the test suite block failed"; exit 1; }
tests=$(grep -o "[0-9]*% tests passed.*" /tmp/suite.log)
find /usr/local | LC_ALL=C sort >/tmp/before
bash -c "$4" || { echo "the install and uninstall block failed"; exit 1; }
find /usr/local | LC_ALL=C sort >/tmp/after
left=$(comm -13 /tmp/before /tmp/after | tr "\n" " ")
gone=$(comm -23 /tmp/before /tmp/after | tr "\n" " ")
[ "$left" = "$5" ] && [ -z "$gone" ] || { echo "the uninstall left [$left] and took [$gone]; the README says it leaves [$5]"; exit 1; }
[ -z "$(find $left -mindepth 1)" ] || { echo "the folders left are not empty"; exit 1; }
echo "report: what the build needs; with no network, the build and a 0, the suite ($tests); install and uninstall: it leaves ${left% }, empty, as the README says"
'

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

# upgrade_from_previous ARGUMENTS...: the upgrade scenario, from the .deb
# that previous_deb built.
upgrade_from_previous() {
  cp -r "$work/incoming" "$work/incoming-upgrade"
  cp "$work/previous.deb" "$work/incoming-upgrade/previous.deb"
  incoming=$work/incoming-upgrade scenario bookworm upgrade "$@"
}

# Two at a time, whatever NUMECHO_PROOF_JOBS says: each waits on the archive
# and on dpkg more than on the processors.  The longest first, so that the
# two slots end together.
item_jobs=2
proof_start "Debian bookworm: the source's steps" -- \
  scenario bookworm source "$source_script" "$source_needs" "$source_start" "$source_suite" "$source_install" "$source_left"
proof_start "Debian bookworm: numecho:i386" -- scenario bookworm i386 "$i386_script" "$prerequisites" "$apt_key" "$apt_source_only"
for suite in bookworm trixie; do
  proof_start "Debian $suite: the apt steps" -- \
    scenario "$suite" apt "$apt_script" "$prerequisites" "$apt_key" "$apt_source_only" "$apt_install" "$apt_remove"
done
proof_start "Debian bookworm: apt upgrade from the previous release" after "the previous release's .deb" -- \
  upgrade_from_previous "$upgrade_script" "$prerequisites" "$apt_key" "$apt_source_only" "$deb_version"
for suite in bookworm trixie; do
  proof_start "Debian $suite: checking a download" -- scenario "$suite" checking "$checking_script" "$prerequisites" "$checking"
done
proof_start "Debian bullseye: the apt steps refused" -- \
  scenario bullseye 'apt refused' "$apt_refused_script" "$prerequisites" "$apt_key" "$apt_source_only" "$apt_install"
proof_start "Debian bookworm: a package file" -- scenario bookworm 'package file' "$package_script" "$package_file"
for suite in bookworm trixie bullseye; do
  proof_start "Debian $suite: the static binary" -- scenario "$suite" static "$static_script" "$static_steps" "$binary_install" "$binary_remove"
done
proofs_end
