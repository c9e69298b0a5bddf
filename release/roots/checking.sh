# shellcheck shell=bash
# docs/install.md's "Checking a download", in a folder of one downloaded
# tarball, and again once one byte of it changed.
#
#   checking.sh PREREQUISITES CHECKING TARBALL
bash -euo pipefail -c "$1"
mkdir /root/downloads && cd /root/downloads && cp "/root/incoming/$3" .
bash -c "$2" >good.log 2>&1 || { cat good.log; echo "the checking steps failed on a good download"; exit 1; }
cat good.log
{ grep -q "Good signature" good.log && grep -qx "$3: OK" good.log; } || { echo "the check did not say Good signature and OK"; exit 1; }
if grep -i "warning" good.log; then echo "a good check warns"; exit 1; fi
fingerprint=$(sed -n "s/.*using [A-Z0-9]* key \([0-9A-F]\{40\}\)$/\1/p" good.log)
[ -n "$fingerprint" ] || { echo "gpgv printed no fingerprint"; exit 1; }
cp /root/incoming/changed.tar.gz "$3"
if bash -c "$2" >bad.log 2>&1; then cat bad.log; echo "the checking steps accepted a changed tarball"; exit 1; fi
cat bad.log
grep -qx "$3: FAILED" bad.log || { echo "sha256sum did not say FAILED for the changed tarball"; exit 1; }
echo "report: Checking a download: one tarball OK, key $fingerprint; with one byte changed: FAILED, status nonzero"
