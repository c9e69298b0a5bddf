#!/usr/bin/env bash
# Makes the Windows installer from release/numecho.wxs, with wixl and
# msibuild: numecho.exe and its documents from FOLDER, for VERSION.
#
#   release/msi.sh MSI VERSION FOLDER HOMEPAGE
#
# wixl has no Environment element, so the PATH entry, and the actions that
# write it on install and remove it on uninstall, are added to its tables.
# With SOURCE_DATE_EPOCH set, the same input gives the same bytes: wixl
# records the files' times in local time, and its own in the summary, so it
# runs in UTC at that time, reading the files' own times as they are
# (NO_FAKE_STAT); and it makes a new package code each time, so the codes
# come from the version and the content instead.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: release/msi.sh MSI VERSION FOLDER HOMEPAGE" >&2; exit 2; }
msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$2 folder=$3 homepage=$4
wxs=$(cd "$(dirname "$0")" && pwd)/numecho.wxs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

guid() { # TEXT...: a GUID made from TEXT, in the upper case that wixl wants
  printf '%s\n' "$@" | sha256sum | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F
}
at=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" '+%Y-%m-%d %H:%M:%S')
files=$(cd "$folder" && sha256sum numecho.exe README.md LICENSE changelog.txt)

rm -f "$msi"
(cd "$folder" && TZ=UTC NO_FAKE_STAT=1 faketime -f "$at" wixl -a x64 -D Version="$version" \
  -D ProductCode="$(guid numecho-product "$version")" -D Manufacturer=numecho -D Homepage="$homepage" \
  -o "$msi" "$wxs")
printf '%s\n' 'Environment	Name	Value	Component_' 's72	l255	L255	s72' 'Environment	Environment' \
  'PATH	=-*PATH	[~];[INSTALLDIR]	Program' >"$work/Environment.idt"
msibuild "$msi" -i "$work/Environment.idt"
for action in RemoveEnvironmentStrings:3300 WriteEnvironmentStrings:5200; do
  msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('${action%:*}', ${action#*:})"
done
msibuild "$msi" -s "numecho $version" numecho "x64;1033" \
  "{$(guid numecho-package "$version" "$files" "$(sha256sum <"$wxs")")}"
