#!/usr/bin/env bash
# Writes what packaging/targets, the one place where a target is written
# by hand, says about the targets everywhere else:
#   cmake/presets-targets.json   the cross presets of every row but the
#                                native one (preset default): the build
#                                NAME through cmake/linux-cross.cmake with
#                                the row's triple, and, where the row names
#                                an emulator, NAME-tests and the test
#                                preset NAME, whose NUMECHO_TEST_WRAPPER is
#                                /usr/bin/EMULATOR; without one, the suite
#                                is built with the program and runs here
#   the docs' lists of targets   the list in the block under each line
#                                <!-- targets: FORM [if CONDITION] -->
#                                (in the manual page: .\" targets: ...)
#
#   tools/targets.sh            writes them in the checkout
#   tools/targets.sh --check    writes them into a folder of its own and
#                               fails, naming each file of the checkout
#                               that is not what it writes (tools/lint.sh)
#
# A doc's list: FORM is PREFIX[[ITEM]]SUFFIX, or [[ITEM|or]] for a list
# joined by "or".  The block is the lines under the marker up to a blank
# one or a request of the manual page's; in it, the text from the first
# PREFIX to the next SUFFIX is replaced by the ITEM of every row that
# passes the condition (COLUMN=VALUE or COLUMN!=VALUE, or several joined
# by " and ") and gives every {COLUMN} that ITEM names (not -), with the
# row's values put in, joined "a, b and c".  Several markers may stand
# above one block; two or more whose conditions are each COLUMN=VALUE on
# the same column share its rows out, and a row that gives a value which
# none of them takes fails.
. "$(dirname "$0")/../release/lib.sh"

docs=(README.md docs/install.md docs/HACKING.md docs/packaging.md docs/numecho.1.in)
presets=cmake/presets-targets.json

# --- the presets -------------------------------------------------------
# preset_rows: for each_target, the row's presets, each entry of the three
# arrays of presets with its kind and a tab before it.
preset_rows() {
  local name=${target[name]} p=${target[preset]} triple=${target[triple]} emulator=${target[emulator]} static=${target[static]}
  [ "$p" != default ] || return 0
  local toolchain="\"CMAKE_TOOLCHAIN_FILE\": \"\${sourceDir}/cmake/linux-cross.cmake\",
        \"NUMECHO_TRIPLE\": \"$triple\",
        \"NUMECHO_TARGET\": \"$name\""
  if [ "$emulator" != - ]; then
    printf 'configure\t%s\n' "    {
      \"name\": \"$p\",
      \"displayName\": \"Linux $name ($triple), cross-compiled, $static\",
      \"inherits\": [\"base\", \"program-only\", \"strict\"],
      \"cacheVariables\": {
        $toolchain,
        \"CMAKE_CROSSCOMPILING_EMULATOR\": \"$emulator;-L;/usr/$triple\"
      }
    }" "    {
      \"name\": \"$p-tests\",
      \"displayName\": \"The test suite, run on build-$p/numecho through $emulator\",
      \"inherits\": [\"base\", \"suite-of\"],
      \"cacheVariables\": { \"NUMECHO_TEST_PROGRAM\": \"\${sourceDir}/build-$p/numecho\" }
    }"
    printf 'build\t%s\n' "    { \"name\": \"$p\", \"inherits\": \"base\", \"configurePreset\": \"$p\" }" \
      "    { \"name\": \"$p-tests\", \"inherits\": \"base\", \"configurePreset\": \"$p-tests\" }"
    printf 'test\t%s\n' "    {
      \"name\": \"$p\",
      \"inherits\": \"base\",
      \"configurePreset\": \"$p-tests\",
      \"environment\": { \"NUMECHO_TEST_WRAPPER\": \"/usr/bin/$emulator\" }
    }"
  else
    printf 'configure\t%s\n' "    {
      \"name\": \"$p\",
      \"displayName\": \"Linux $name ($triple), cross-compiled, $static, with the whole suite linked static to run here natively\",
      \"inherits\": [\"base\", \"strict\"],
      \"cacheVariables\": {
        $toolchain,
        \"NUMECHO_GTEST_SOURCE\": \"/usr/src/googletest\",
        \"NUMECHO_STATIC_TESTS\": \"ON\"
      }
    }"
    printf 'build\t%s\n' "    { \"name\": \"$p\", \"inherits\": \"base\", \"configurePreset\": \"$p\" }"
    printf 'test\t%s\n' "    { \"name\": \"$p\", \"inherits\": \"base\", \"configurePreset\": \"$p\" }"
  fi
}
write_presets() {
  local rows
  rows=$(each_target name preset_rows)
  {
    printf '{\n  "version": 4,\n'
    printf '  "vendor": { "numecho": { "generated": "by tools/targets.sh from packaging/targets: change the table and run tools/targets.sh, not this file" } },\n'
    printf '  "include": ["presets-bases.json"],\n'
    json_presets configurePresets configure
    printf ',\n'
    json_presets buildPresets build
    printf ',\n'
    json_presets testPresets test
    printf '\n}\n'
  } >"$1/$presets"
}
# json_presets NAME KIND: the entries of KIND in $rows, in the table's
# order, as the array NAME: a line with a tab begins an entry, of the
# kind before the tab, and the lines without one go on with it.
json_presets() {
  local entries=() line kind=
  while IFS= read -r line; do
    if [[ "$line" == *$'\t'* ]]; then
      kind=${line%%$'\t'*}
      [ "$kind" != "$2" ] || entries+=("${line#*$'\t'}")
    elif [ "$kind" = "$2" ]; then
      entries[-1]+=$'\n'$line
    fi
  done <<<"$rows"
  [ ${#entries[@]} -gt 0 ] || fail "packaging/targets has no row but the native one: there is no $1 to write"
  printf '  "%s": [\n' "$1"
  local i
  for i in "${!entries[@]}"; do
    printf '%s' "${entries[i]}"
    [ "$i" -eq $((${#entries[@]} - 1)) ] || printf ','
    printf '\n'
  done
  printf '  ]'
}

# --- the docs' lists ---------------------------------------------------
# list_item: for each_target, the row's ITEM, if it is in the list.
list_item() {
  local item=$item conditions=$only condition column
  while [ -n "$conditions" ]; do
    condition=${conditions%% and *}
    conditions=${conditions#"$condition"}
    conditions=${conditions# and }
    [[ "$condition" =~ ^([a-z]+)(!?=)([^[:space:]]+)$ ]] || fail "$where: not a condition: if $only"
    [ -n "${target[${BASH_REMATCH[1]}]+set}" ] || fail "$where: the condition names a column ${BASH_REMATCH[1]}, which packaging/targets does not have"
    case ${BASH_REMATCH[2]} in
    =) [ "${target[${BASH_REMATCH[1]}]}" = "${BASH_REMATCH[3]}" ] || return 0 ;;
    *) [ "${target[${BASH_REMATCH[1]}]}" != "${BASH_REMATCH[3]}" ] || return 0 ;;
    esac
  done
  while [[ "$item" =~ \{([a-z]+)\} ]]; do
    column=${BASH_REMATCH[1]}
    [ -n "${target[$column]+set}" ] || fail "$where: {$column}, which packaging/targets does not have"
    [ "${target[$column]}" != - ] || return 0
    item=${item//"{$column}"/"${target[$column]}"}
  done
  printf '%s\n' "$item"
}
# shared_out: for each_target, over the markers of one block whose
# conditions are COLUMN=VALUE on one column, $shared: the row, if it gives
# that column, is in one of their lists, which share the rows out.
shared_out() {
  local value=${target[$shared]}
  [ "$value" != - ] || return 0
  [[ " ${shared_values[*]} " == *" $value "* ]] ||
    fail "$where: the row ${target[name]} gives $shared $value, which none of the lists above this block that share the rows out by $shared takes"
}
# joined WORD ITEM...: "a", "a WORD b", "a, b WORD c".
joined() {
  local word=$1
  shift
  case $# in
  1) printf '%s' "$1" ;;
  *) printf '%s' "$1"; [ $# -eq 2 ] || printf ', %s' "${@:2:$#-2}"; printf ' %s %s' "$word" "${!#}" ;;
  esac
}
# relist MARKER: the block, in $block, with the list that MARKER says put in.
relist() {
  local marker=$1 form prefix suffix item word=and only='' found items=() listed before after_prefix
  form=${marker% if *}
  [ "$form" = "$marker" ] || only=${marker##* if }
  [[ "$form" =~ ^(.*)\[\[(.*)\]\](.*)$ ]] || fail "$where: the marker has no [[ITEM]] list: $marker"
  prefix=${BASH_REMATCH[1]} item=${BASH_REMATCH[2]} suffix=${BASH_REMATCH[3]}
  if [ -z "$prefix" ] || [ -z "$suffix" ]; then fail "$where: the list needs the text before and after it, to be found by: $marker"; fi
  if [[ "$item" == *'|or' ]]; then item=${item%|or} word=or; fi
  found=$(each_target name list_item)
  [ -n "$found" ] || fail "$where: no row of packaging/targets is in the list: $marker"
  mapfile -t items <<<"$found"
  listed=$(joined "$word" "${items[@]}")
  before=${block%%"$prefix"*}
  [ "$before" != "$block" ] || fail "$where: the block under the marker has no \"$prefix\", before its list"
  after_prefix=${block:${#before}+${#prefix}}
  [[ "$after_prefix" == *"$suffix"* ]] || fail "$where: the block under the marker has no \"$suffix\" after \"$prefix\""
  block=$before$prefix$listed$suffix${after_prefix#*"$suffix"}
}
# write_doc DOC OUT: DOC with each of its lists as the table gives it, as
# OUT.
write_doc() {
  local doc=$1 lines i j markers block where line lists=0
  mapfile -t lines <"$lib_root/$doc"
  i=0
  while [ "$i" -lt ${#lines[@]} ]; do
    line=${lines[i]}
    printf '%s\n' "$line"
    i=$((i + 1))
    [[ "$line" =~ ^('<!-- targets: '(.*)' -->'|'.\" targets: '(.*))$ ]] || continue
    where=$doc:$i
    markers=("${BASH_REMATCH[2]}${BASH_REMATCH[3]}")
    while [[ "${lines[i]:-}" =~ ^('<!-- targets: '(.*)' -->'|'.\" targets: '(.*))$ ]]; do
      markers+=("${BASH_REMATCH[2]}${BASH_REMATCH[3]}")
      printf '%s\n' "${lines[i]}"
      i=$((i + 1))
    done
    j=$i
    while [ "$j" -lt ${#lines[@]} ] && [ -n "${lines[j]}" ] && [[ "${lines[j]}" != .* ]]; do j=$((j + 1)); done
    [ "$j" -gt "$i" ] || fail "$where: no lines under the list of targets"
    block=$(printf '%s\n' "${lines[@]:i:j-i}")
    local -A by=()
    for marker in "${markers[@]}"; do
      relist "$marker"
      [[ "$marker" =~ \ if\ ([a-z]+)=([^[:space:]]+)$ ]] || continue
      by[${BASH_REMATCH[1]}]+=" ${BASH_REMATCH[2]}"
    done
    # Two lists or more of one block, each of the rows of one value of a
    # column, share the rows out: each row is in one of them.
    for shared in "${!by[@]}"; do
      read -r -a shared_values <<<"${by[$shared]}"
      [ ${#shared_values[@]} -lt 2 ] || each_target name shared_out
    done
    unset by
    printf '%s\n' "$block"
    lists=$((lists + ${#markers[@]}))
    i=$j
  done >"$2"
  [ "$lists" -gt 0 ] || fail "$doc has no list of targets"
}

# write_all OUT: every file that this writes, into the tree at OUT.
write_all() {
  local doc
  mkdir -p "$1/cmake" "$1/docs"
  write_presets "$1"
  for doc in "${docs[@]}"; do write_doc "$doc" "$1/$doc"; done
}

case ${1:-} in
'')
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  write_all "$out"
  for file in "$presets" "${docs[@]}"; do
    cmp -s "$out/$file" "$lib_root/$file" || { cp "$out/$file" "$lib_root/$file"; echo "tools/targets.sh: wrote $file"; }
  done
  echo "tools/targets.sh: $presets and the lists of ${#docs[@]} docs, as packaging/targets gives them"
  ;;
--check)
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  write_all "$out"
  stale=()
  for file in "$presets" "${docs[@]}"; do
    if ! cmp -s "$out/$file" "$lib_root/$file"; then
      diff -u --label "$file (in the checkout)" --label "$file (as tools/targets.sh writes it)" "$lib_root/$file" "$out/$file" >&2 || true
      stale+=("$file")
    fi
  done
  [ ${#stale[@]} -eq 0 ] || fail "${stale[*]}: not what tools/targets.sh writes from packaging/targets; change the table, not them, and run tools/targets.sh"
  echo "targets: $presets and the lists of ${#docs[@]} docs are what tools/targets.sh writes from packaging/targets"
  ;;
*)
  echo "usage: tools/targets.sh [--check]" >&2
  exit 2
  ;;
esac
