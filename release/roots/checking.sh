# shellcheck shell=bash
# docs/install.md's "Checking a download": its download, in an empty
# folder, which must give the release's TARBALL; its check there; and the
# check again once one byte of the tarball changed.
#
#   checking.sh PREREQUISITES DOWNLOAD CHECKING TARBALL
bash -euo pipefail -c "$1"
mkdir /root/downloads && cd /root/downloads || exit
bash -euo pipefail -c "$2" >download.log 2>&1 || { cat download.log; echo "the download step failed"; exit 1; }
cmp "$4" "/root/incoming/$4" || { ls -l; echo "the download step did not give the release's $4"; exit 1; }
bash -c "$3" >good.log 2>&1 || { cat good.log; echo "the checking steps failed on a good download"; exit 1; }
cat good.log
{ grep -q "Good signature" good.log && grep -qx "$4: OK" good.log; } || { echo "the check did not say Good signature and OK"; exit 1; }
if grep -i "warning" good.log; then echo "a good check warns"; exit 1; fi
fingerprint=$(sed -n "s/.*using [A-Z0-9]* key \([0-9A-F]\{40\}\)$/\1/p" good.log)
[ -n "$fingerprint" ] || { echo "gpgv printed no fingerprint"; exit 1; }
cp /root/incoming/changed.tar.gz "$4"
if bash -c "$3" >bad.log 2>&1; then cat bad.log; echo "the checking steps accepted a changed tarball"; exit 1; fi
cat bad.log
grep -qx "$4: FAILED" bad.log || { echo "sha256sum did not say FAILED for the changed tarball"; exit 1; }
echo "report: Checking a download: its download of $4 into an empty folder, OK, key $fingerprint; with one byte changed: FAILED, status nonzero"
