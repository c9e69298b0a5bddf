#!/usr/bin/env bash
# Makes the Windows installer from numecho.wxs beside it, with wixl and
# msibuild: every file of FOLDER, where the Windows build was installed
# (numecho.exe and its documents), for VERSION.
#
#   packaging/windows/msi.sh MSI VERSION FOLDER HOMEPAGE
#
# wixl has no Environment element, so the PATH entry, and the actions that
# write it on install and remove it on uninstall, are added to its tables.
# With SOURCE_DATE_EPOCH set, the same input gives the same bytes: wixl
# records the files' times in local time, and its own in the summary, so it
# runs in UTC at that time, reading the files' own times as they are
# (NO_FAKE_STAT); and it makes a new package code each time, so the codes
# come from the version and the content instead.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: packaging/windows/msi.sh MSI VERSION FOLDER HOMEPAGE" >&2; exit 2; }
msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2 folder=$3 homepage=$4
wxs=$(cd "$(dirname "$0")" && pwd)/numecho.wxs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

guid() { # TEXT...: a GUID made from TEXT, in the upper case that wixl wants
  printf '%s\n' "$@" | sha256sum | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F
}
at=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" '+%Y-%m-%d %H:%M:%S')
files=$(cd "$folder" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort)
grep -qx numecho.exe <<<"$files" || { echo "msi.sh: $folder holds no numecho.exe" >&2; exit 1; }
# One File each, numecho.exe the component's key path, in the installer's
# source in place of the line that marks their place.
while read -r f; do
  keypath=
  [ "$f" != numecho.exe ] || keypath=' KeyPath="yes"'
  printf '            <File Id="%s" Name="%s" Source="%s"%s/>\n' "$f" "$f" "$f" "$keypath"
done <<<"$files" >"$work/files.wxs"
sed -e "/<!-- the files of FOLDER -->/{r $work/files.wxs" -e 'd}' "$wxs" >"$work/numecho.wxs"
grep -q '<File ' "$work/numecho.wxs" || { echo "msi.sh: $wxs has no place for the files" >&2; exit 1; }
sums=$(cd "$folder" && xargs sha256sum <<<"$files")

rm -f "$msi"
(cd "$folder" && TZ=UTC NO_FAKE_STAT=1 faketime -f "$at" wixl -a x64 -D Version="$version" \
  -D ProductCode="$(guid numecho-product "$version")" -D Manufacturer=numecho -D Homepage="$homepage" \
  -o "$msi" "$work/numecho.wxs")
printf '%s\n' 'Environment	Name	Value	Component_' 's72	l255	L255	s72' 'Environment	Environment' \
  'PATH	=-*PATH	[~];[INSTALLDIR]	Program' >"$work/Environment.idt"
msibuild "$msi" -i "$work/Environment.idt"
for action in RemoveEnvironmentStrings:3300 WriteEnvironmentStrings:5200; do
  msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('${action%:*}', ${action#*:})"
done
msibuild "$msi" -s "numecho $version" numecho "x64;1033" \
  "{$(guid numecho-package "$version" "$sums" "$(sha256sum <"$work/numecho.wxs")")}"
