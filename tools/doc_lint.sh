#!/usr/bin/env bash
# The docs as a reader and the checks meet them: every Markdown file of the
# checkout, tracked or not yet, that git does not ignore.  It fails, naming
# the file and the line or the words, on
#   - a code block whose fence does not say what it is: ```sh for what to
#     type, ```text for what a program prints, or a language that GitHub
#     renders, for a block that is neither (the table below);
#   - a link to a file that is not there, or to an anchor that no heading
#     of its file makes;
#   - words that name a section that does not exist: "see NAME below" or
#     "the NAME section" (a heading of the same file, or, in capitals, a
#     section of the manual page), and the section names of the table
#     below, wherever they stand;
#   - a README of 10,000 bytes or more, and a command of the README's
#     Install table that docs/install.md, where its steps are, does not
#     hold;
#   - a README without its "This is numecho VERSION", and a version
#     (X.Y.Z) in the README or docs/install.md that is not the one of
#     docs/changelog's top entry, which a release is made of: the version
#     is written out where a newcomer reads it, and kept from drifting
#     here rather than generated.
#
#   tools/doc_lint.sh [ROOT]     (default: this checkout)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The labels a fence may carry, beside sh and text: the languages of the
# excerpts that the docs quote, which GitHub renders as they are.
labels=(sh text yaml toml python json ini diff)
# Sections that the docs name in running text, without a link: NAME | the
# file whose heading it is.
named_sections=(
  "quick start | README.md"
  "How a run ends | README.md"
)
readme_limit=10000

status=0
problem() { echo "$*" >&2; status=1; }

mapfile -t docs < <(git ls-files --cached --others --exclude-standard -- '*.md' '*.md.in' | LC_ALL=C sort -u)
[ ${#docs[@]} -gt 0 ] || { echo "doc lint: no docs found in $root" >&2; exit 1; }

# headings FILE: the anchors of FILE's headings, as GitHub makes them, one
# a line: lower case, the punctuation dropped, spaces as hyphens.
headings() {
  awk '/^ *```/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
    tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
# heading_named FILE NAME: FILE has a heading that is NAME, or begins with
# it, whatever the case.
heading_named() {
  local want
  want=$(tr '[:upper:]' '[:lower:]' <<<"$2")
  awk -v want="$want" '/^ *```/ { fenced = !fenced; next }
    !fenced && /^#+ / { sub(/^#+ +/, ""); h = tolower($0); if (index(h, want) == 1) found = 1 }
    END { exit !found }' "$1"
}
# prose FILE: FILE without its code blocks, each paragraph on one line, so
# that words a line break parts are read together.
prose() {
  awk '/^ *```/ { fenced = !fenced; next } fenced { next }
    /^ *$/ { if (p != "") print p; p = ""; next } { p = p == "" ? $0 : p " " $0 } END { if (p != "") print p }' "$1"
}

fences=0 links=0 named=0
for doc in "${docs[@]}"; do
  # Fences: each opening one labelled, with a label of the table.
  while IFS=: read -r line label; do
    fences=$((fences + 1))
    if [ -z "$label" ]; then
      problem "$doc:$line: a code block whose fence says nothing: \`\`\`sh for what to type, \`\`\`text for what a program prints"
    elif [[ " ${labels[*]} " != *" $label "* ]]; then
      problem "$doc:$line: a code block fenced as \`\`\`$label, which is none of ${labels[*]}"
    fi
  done < <(awk '/^ *```/ { if (!open) { l = $0; sub(/^ *```/, "", l); sub(/[ \t]+$/, "", l); print NR ":" l } open = !open }' "$doc")

  # Links to files of the tree, and to their headings.
  dir=$(dirname "$doc")
  while IFS=: read -r line target; do
    links=$((links + 1))
    file=${target%%#*}
    anchor=
    [[ "$target" != *'#'* ]] || anchor=${target#*#}
    if [ -z "$file" ]; then file=$doc; else file=$dir/$file; fi
    if [ ! -e "$file" ]; then
      problem "$doc:$line: a link to $target, which is not there"
    elif [ -n "$anchor" ]; then
      if [[ "$file" != *.md ]]; then
        problem "$doc:$line: a link to $target: only a Markdown file has headings to link to"
      elif ! grep -qxF -e "$anchor" <<<"$(headings "$file")"; then
        problem "$doc:$line: a link to $target, whose file has no heading that makes #$anchor"
      fi
    fi
  done < <(awk '/^ *```/ { fenced = !fenced; next } fenced { next }
    { s = $0; while (match(s, /\]\([^)]+\)/)) { t = substr(s, RSTART + 2, RLENGTH - 3); s = substr(s, RSTART + RLENGTH)
        if (t !~ /^[a-z]+:/) print NR ":" t } }' "$doc")

  # Sections named in words.
  text=$(prose "$doc")
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    named=$((named + 1))
    heading_named "$doc" "$name" || problem "$doc: \"see $name below/above\" names a section that it does not have"
  done < <(grep -oE '[Ss]ee [A-Za-z][A-Za-z -]* (below|above)' <<<"$text" | sed -E 's/^[Ss]ee //; s/ (below|above)$//' || true)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    named=$((named + 1))
    if [[ "$name" =~ ^[A-Z][A-Z\ ]+$ ]]; then
      grep -qxF ".SH $name" docs/numecho.1.in 2>/dev/null || problem "$doc: \"the $name section\": the manual page has no section $name"
    else
      heading_named "$doc" "$name" || problem "$doc: \"the $name section\" names a section that it does not have"
    fi
  done < <(grep -oE "[A-Z][A-Za-z]*( [A-Z][A-Za-z]*)* section" <<<"$text" | sed 's/ section$//' || true)
  for row in "${named_sections[@]}"; do
    name=${row%% | *}
    owner=${row#* | }
    if grep -qiF -e "$name" <<<"$text"; then
      named=$((named + 1))
      if [ ! -f "$owner" ] || ! heading_named "$owner" "$name"; then problem "$doc: names \"$name\", which is no section of $owner"; fi
    fi
  done
done

# The README: short, and its Install table's commands are the full steps'.
if [ -f README.md ]; then
  size=$(wc -c <README.md)
  [ "$size" -lt "$readme_limit" ] || problem "README.md: $size bytes, not under $readme_limit"
  if [ -f docs/install.md ]; then
    commands=$(sed -n '/^## Install$/,/^## /p' README.md | awk -F'|' 'NF > 3 && $3 ~ /`/ { c = $3; sub(/^[^`]*`/, "", c); sub(/`[^`]*$/, "", c); print c }')
    [ -n "$commands" ] || problem "README.md: its Install section has no table of commands"
    while IFS= read -r command; do
      [ -n "$command" ] || continue
      grep -qF -e "$command" docs/install.md || problem "README.md: the Install table's \`$command\` is nowhere in docs/install.md"
    done <<<"$commands"
  fi
fi

# The version: the changelog's, wherever the README and install.md say one.
versions=0
if [ -f README.md ]; then
  version=$(sed -n '1s/^numecho (\([^)]*\)).*/\1/p' docs/changelog 2>/dev/null) || true
  if [ -z "$version" ]; then
    problem "docs/changelog: no first line \"numecho (X.Y.Z) ...\" to take the version from"
  else
    grep -qE "^This is numecho [0-9]" README.md || problem "README.md: no line begins \"This is numecho $version\""
    for doc in README.md docs/install.md; do
      [ -f "$doc" ] || continue
      while IFS=: read -r line said; do
        versions=$((versions + 1))
        [ "$said" = "$version" ] || problem "$doc:$line: names $said, where docs/changelog's top entry is $version"
      done < <(grep -noE '[0-9]+(\.[0-9]+){2,}' "$doc" || true)
    done
  fi
fi

if [ "$status" -eq 0 ]; then
  echo "docs: nothing to report (${#docs[@]} files, $fences code blocks, each labelled; $links links; $named sections named in words; $versions versions, each ${version:-?}${size:+; README.md $size bytes})"
fi
exit "$status"
