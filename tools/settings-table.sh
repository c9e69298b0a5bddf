#!/usr/bin/env bash
# Writes docs/releasing.md's table of the publisher's settings from
# packaging/settings, in place, so that a row added to the one is in the
# other; release/check-lib.sh fails where the two differ.
#
#   tools/settings-table.sh
. "$(dirname "$0")/../release/lib.sh"
[ $# -eq 0 ] || { echo "usage: tools/settings-table.sh" >&2; exit 2; }
doc=$lib_root/docs/releasing.md
table=$(settings_markdown)
# The first table after the line that begins the section, as
# settings_doc_check reads it.
written=$(TABLE=$table awk '/^The publisher.s settings, from `packaging\/settings`/ { on = 1 }
  on && !done && /^[|]/ { if (!seen) print ENVIRON["TABLE"]; seen = 1; next } seen { done = 1 } { print }
  END { exit !seen }' "$doc") || fail "docs/releasing.md has no table of the publisher's settings"
printf '%s\n' "$written" >"$doc"
settings_doc_check "$doc"
