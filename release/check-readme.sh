#!/usr/bin/env bash
# Pastes the README's Download and Install steps as a user would, against
# the release in OUT, made with NUMECHO_REPO_URL=file:///mnt/SOMEWHERE so
# that file:// stands in for the publisher's address; the steps run in a
# mount namespace in which OUT is at that address:
#   - every address the steps name is a file of the release;
#   - "Checking a download", verbatim, in a folder of downloaded files with
#     a GnuPG home of its own, checks the key, the signature and the sums;
#   - the apt repository's steps, verbatim, where the apt sources,
#     keyrings, lists and cache are empty folders that vanish with the
#     namespace: the machine's own stay as they were.  The package they
#     install is removed again.
#
#   release/check-readme.sh OUT        (release/check.sh runs it)
set -euo pipefail

. "$(dirname "$0")/check-common.sh" "$@"
readme=$root/README.md
address=https://numecho.example.invalid/download

# The address the release was made for, and where OUT stands for it.
url=$(sed -n 's|^URIs: \(.*\)/apt$|\1|p' "$out/apt/numecho.sources")
at=${url#file://}
[[ "$url" == file:///mnt/* ]] || fail "$out was made for $url; make it with NUMECHO_REPO_URL=file:///mnt/SOMEWHERE"

# block TEXT: the first code block after the first line that holds TEXT, with
# the publisher's address replaced by the release's.
block() { "$root/tests/doc_block.sh" "$readme" "$1" | sed "s|$address|$url|g"; }
# in_namespace SCRIPT ARGUMENTS...: SCRIPT run by bash in a mount namespace
# of its own, where OUT is at the release's address.
in_namespace() {
  local script=$1
  shift
  unshare --mount --propagation private bash -euo pipefail -c '
    mount -t tmpfs numecho-release /mnt && mkdir -p "$1" && mount --bind "$2" "$1"
    shift 2
    '"$script" in-namespace "$at" "$out" "$@"
}

echo "== every address in Download and Install is a file of the release"
sed -n '/^## Download/,/^## How a run ends/p' "$readme" | grep -o "$address/[^ )\`]*" | sort -u >"$work/addresses"
[ -s "$work/addresses" ] || fail "README names no address of the release"
while read -r named; do
  test -e "$out/${named#"$address"/}" || fail "README names $named, which the release does not hold"
  echo "  ${named#"$address"/}" | sed 's/^  $/  the folder itself/'
done <"$work/addresses"

echo "== Checking a download, as written"
key=$(block 'Fetch the key, and compare the fingerprint')
verify=$(block 'Then, in the folder you downloaded to')
grep -qx 'gpg --verify SHA256SUMS.asc SHA256SUMS' <<<"$verify" && grep -q '^sha256sum --check' <<<"$verify"
mkdir "$work/downloads"
find "$out" -maxdepth 1 -type f -exec cp {} "$work/downloads/" \;
(
  cd "$work/downloads"
  export GNUPGHOME=$work/gnupg
  mkdir -m 700 "$GNUPGHOME"
  in_namespace 'bash -euo pipefail -c "$1"' "$key" >"$work/key.log" 2>&1 ||
    { cat "$work/key.log" >&2; fail "the key's steps failed"; }
  fingerprint=$(gpg --batch --with-colons --list-keys | awk -F: '/^fpr/ { print $10; exit }')
  grep -q "$fingerprint" "$work/key.log" || fail "gpg --show-keys did not print the fingerprint $fingerprint"
  if [ -n "${NUMECHO_SIGNING_KEY:-}" ]; then
    [[ "$fingerprint" == *"$(tr a-f A-F <<<"${NUMECHO_SIGNING_KEY#0x}")" ]] || fail "the key fetched is $fingerprint"
  fi
  bash -euo pipefail -c "$verify" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "the verify steps failed"; }
  grep -q 'Good signature' "$work/verify.log"
  [ "$(grep -c ': OK$' "$work/verify.log")" -eq "$(wc -l <SHA256SUMS)" ] || fail "sha256sum did not check every file"
  echo "  the key's fingerprint $fingerprint shown; a good signature; $(wc -l <SHA256SUMS) files OK"
)

echo "== the apt repository's steps, as written, in a namespace of their own"
apt_steps=$(block '**From the apt repository**')
grep -q '^apt update && apt install numecho$' <<<"$apt_steps"
if dpkg-query -W -f='${Status}' numecho 2>/dev/null | grep -q 'install ok installed'; then
  fail "numecho is installed on this machine already; the check would replace it"
fi
for d in sources.list.d keyrings lists cache; do mkdir -p "$work/apt/$d"; done
: >"$work/apt/sources.list"
installed=yes
in_namespace '
  apt=$1 steps=$2
  mount --bind "$apt/sources.list.d" /etc/apt/sources.list.d
  mkdir -p /etc/apt/keyrings && mount --bind "$apt/keyrings" /etc/apt/keyrings
  [ ! -e /etc/apt/sources.list ] || mount --bind "$apt/sources.list" /etc/apt/sources.list
  mount --bind "$apt/lists" /var/lib/apt/lists
  mount --bind "$apt/cache" /var/cache/apt
  export DEBIAN_FRONTEND=noninteractive GNUPGHOME=$apt/gnupg
  mkdir -m 700 "$GNUPGHOME"
  bash -euo pipefail -c "$steps"
' "$work/apt" "$apt_steps" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "the apt steps failed"; }
printf '0\n' | /usr/bin/numecho >"$work/got"
cmp "$work/got" "$work/want"
dpkg --purge numecho >/dev/null
installed=
test ! -e /usr/bin/numecho
[ -n "$(ls -A "$work/apt/sources.list.d")" ] && [ -n "$(ls -A "$work/apt/keyrings")" ] ||
  fail "the steps' files did not land in the namespace's folders"
echo "  keyring and source in place, apt update and apt install numecho: it runs a 0; removed again"
echo "== the README's steps work"
