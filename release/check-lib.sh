#!/usr/bin/env bash
# Checks the shell library that the release scripts and .ci/run share, by
# running small scripts against it and reading what they say: the ERR trap
# names the file, the line and the command; a proof that fails does not
# stop one that does not need it, and the count is right; items time out,
# leave nothing running or on disk, are chosen by path, and a stopped run
# still says what it stopped; an empty targets
# table fails rather than passing every loop over it; tools/early-readers.sh
# finds a pipe into grep -q, and every form of early reader in its
# fixtures, tools/early-readers/, and none of the safe ones; the
# placeholder scan names a packed file that names a placeholder, each
# setting's of packaging/settings, and the tree filled as a release fills
# it names none; docs/releasing.md's table of the settings is
# packaging/settings', and a table that is not, or is not whole, fails;
# refused takes a program's failure for the reason given and not a
# crash, even one that a wrapper hides; cgroup_end ends all that a
# command left in its cgroup; tools/doc_block.sh
# takes each kind of block only where it is asked for, and
# tools/doc_lint.sh refuses each fault it looks for.
#
#   release/check-lib.sh

. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# probe NAME LINES...: a script NAME in $work that sources lib.sh, then the
# LINES; it is run, with probe_env's VARIABLE=VALUE too, and its status,
# standard output and standard error are left in $work/NAME.status, .out
# and .err.
probe_env=()
probe() {
  local name=$1 status=0
  shift
  printf '%s\n' ". '$lib_root/release/lib.sh'" "$@" >"$work/$name.sh"
  # Not an item of this check's own: its runner's names and reasons.
  mkdir -p "$work/probe-tmp"
  env -u NUMECHO_WHY -u NUMECHO_ITEM_PATH -u NUMECHO_ITEMS_ROOT -u NUMECHO_RUN -u NUMECHO_CI_TIMEOUT TMPDIR="$work/probe-tmp" ${probe_env[@]+"${probe_env[@]}"} \
    timeout 120 bash "$work/$name.sh" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
  echo "$status" >"$work/$name.status"
}
# said NAME STATUS WANT: the probe NAME exited with STATUS, having written
# WANT on standard output.
said() {
  local got
  got=$(<"$work/$1.status")
  [ "$got" = "$2" ] || { cat "$work/$1.out" "$work/$1.err" >&2; fail "$1: status $got, not $2"; }
  if [ -z "$3" ]; then
    [ ! -s "$work/$1.out" ] || { cat "$work/$1.out" >&2; fail "$1: wrote the above, where it should write nothing"; }
  else
    # The seconds that an item took are the clock's, not the runner's.
    diff -u --label wanted --label got <(printf '%s\n' "$3") <(sed -E 's/^(ok .*) \([0-9]+ s\)$/\1 (0 s)/; s/items\.[A-Za-z0-9]{6}$/items.X/' "$work/$1.out") >&2 ||
      fail "$1: not the output wanted"
  fi
}

err_trap() {
  probe err-trap 'true' '[ 1 -eq 2 ]' 'echo not reached'
  said err-trap 1 ''
  grep -qxF "$work/err-trap.sh:3: failed with status 1: [ 1 -eq 2 ]" "$work/err-trap.err" ||
    { cat "$work/err-trap.err" >&2; fail "the ERR trap did not name the file, line and command"; }
  echo "$(<"$work/err-trap.err")"
}
proof "the ERR trap names the file, the line and the command" -- err_trap

# A proof's command keeps errexit, a failed one is said with its reason
# and does not stop the others, one after it is not run, and the count
# and status say so; in the background as in the foreground.
# shellcheck disable=SC2016 # the probe's own lines, expanded where it runs
proofs() {
  probe proofs "work=$work/probe-work" 'mkdir "$work"' \
    'stops() { false; echo "not reached"; }' 'says() { echo "$1"; }' \
    'proof one -- says "first line"' \
    'proof two -- fail "two went wrong"' \
    'proof three after two -- says "not reached"' \
    'proof_start four -- stops' \
    'proof_start five after one -- says "fifth line"' \
    'proofs_end'
  said proofs 1 "ok one (0 s)
    first line
    $work/proofs.sh: two went wrong
not ok two: two went wrong
not ok three: not run, since two did not pass
    $work/proofs.sh:4: failed with status 1: false
not ok four: $work/proofs.sh:4: failed with status 1: false
ok five (0 s)
    fifth line
2 passed, 3 failed
the logs and TMPDIR of the items that failed are kept in $work/probe-tmp/items.X"
  probe no-proofs 'proofs_end'
  said no-proofs 1 '0 passed, 0 failed'
  echo "ok, not ok with its reason, not run after a failure, errexit kept, the count; none at all fails"
}
proof "proofs: each said, each counted, a failure stops only those after it" -- proofs

# One item of each kind of ending, and the run stopped: what each says,
# and nothing of theirs left running or on disk.
# shellcheck disable=SC2016 # the probe's own lines, expanded where it runs
endings() {
  local mark=numecho-check-lib-$$ status=0 pid left
  probe_env=("TMPDIR=$work/endings-tmp")
  mkdir "$work/endings-tmp"
  probe endings 'trap "items_logs_kept" EXIT' \
    "proof hangs timeout 2 -- bash -c 'exec -a $mark-hangs sleep 600'" \
    "proof leaves -- bash -c 'setsid bash -c \"exec -a $mark-leaves sleep 600\" & sleep 1; echo left one'" \
    'proof keeps -- bash -c "echo kept >\"\$TMPDIR/kept\"; false"' \
    'proof cleans -- bash -c "echo gone >\"\$TMPDIR/gone\""' \
    'proofs_end'
  [ "$(<"$work/endings.status")" = 1 ] || { cat "$work/endings.out" "$work/endings.err"; fail "endings: status $(<"$work/endings.status"), not 1"; }
  grep -qx 'not ok hangs: timed out after 2 s' "$work/endings.out" || { cat "$work/endings.out"; fail "an item that hangs did not time out"; }
  grep -qx '    leaves left 1 processes running, ended now: .*' "$work/endings.out" || { cat "$work/endings.out"; fail "what an item left running was not said"; }
  grep -qx 'ok cleans ([0-9]* s)' "$work/endings.out" || { cat "$work/endings.out"; fail "cleans did not pass"; }
  grep -qx '2 passed, 2 failed' "$work/endings.out" || { cat "$work/endings.out"; fail "not the count of two passed and two failed"; }
  left=$(pgrep -af -- "$mark" || true)
  [ -z "$left" ] || { pkill -f -- "$mark" || true; fail "the items left running: $left"; }
  [ "$(find "$work/endings-tmp" -name kept -printf x)" = x ] || fail "the TMPDIR of the item that failed was not kept"
  [ -z "$(find "$work/endings-tmp" -name gone)" ] || fail "the TMPDIR of the item that passed was left"
  grep -qx "the logs and TMPDIR of the items that failed are kept in $work/endings-tmp/items\..*" "$work/endings.out" ||
    fail "where the failures are kept was not said"
  rm -rf "$work/endings-tmp"

  # Stopped by SIGTERM while an item runs: the item's group ended, its log
  # shown, the count said, the status the signal's.
  printf '%s\n' ". '$lib_root/release/lib.sh'" 'trap "items_stop; items_count" EXIT' 'items_trap_signals' \
    "proof_start long -- bash -c 'echo long begun; exec -a $mark-long sleep 600'" 'proofs_end' >"$work/stopped.sh"
  env -u NUMECHO_WHY -u NUMECHO_ITEM_PATH -u NUMECHO_ITEMS_ROOT -u NUMECHO_RUN TMPDIR="$work/probe-tmp" timeout 60 bash "$work/stopped.sh" >"$work/stopped.out" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 100); do
    if pgrep -f -- "^$mark-long" >/dev/null; then break; fi
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 143 ] || { cat "$work/stopped.out"; fail "a run stopped by SIGTERM: status $status, not 143"; }
  # The shell may say "Terminated" of the sleep, or not, as it ends first.
  sed -i '/^ *Terminated$/d' "$work/stopped.out"
  diff -u --label wanted --label got - "$work/stopped.out" <<'WANT' || fail "a run stopped by SIGTERM did not say so"
    long begun
not ok long: stopped, since the run was stopped by SIGTERM
0 passed, 1 failed
WANT
  left=$(pgrep -af -- "$mark" || true)
  [ -z "$left" ] || { pkill -f -- "$mark" || true; fail "the stopped run left running: $left"; }
  echo "a time-out, what an item left running, a TMPDIR kept and one removed, a run stopped: each said, none left"
}
proof "items: a time-out, processes left, TMPDIRs, a stopped run" -- endings

# NUMECHO_RUN picks items by their paths, with what they come after, and
# one waits for what it follows through an item not run; NUMECHO_CI_TIMEOUT
# caps every timeout; a nested script's failure is the reason of the item
# it runs in.
# shellcheck disable=SC2016 # the probe's own lines, expanded where it runs
choosing() {
  printf '%s\n' ". '$lib_root/release/lib.sh'" 'work=$(mktemp -d); trap "rm -rf \"\$work\"" EXIT' \
    'proof deep -- fail "the deepest reason"' 'proofs_end' >"$work/inner.sh"
  probe_env=('NUMECHO_RUN=first,last,inner/deep,outer/inner')
  probe choosing 'first() { sleep 2; : >"$1/first"; }' 'work=$(mktemp -d); trap "rm -rf \"\$work\"" EXIT' \
    'proof_start first -- first "$work"' 'proof_start middle follows first -- true' \
    'proof_start last follows middle -- test -e "$work/first"' \
    'proof_start unchosen -- fail "not chosen"' 'proof_start needed -- true' 'proof_start wants after needed -- true' \
    "proof_start inner -- bash '$work/inner.sh'" 'proofs_end'
  probe_env=()
  grep -qx 'ok last ([0-9]* s)' "$work/choosing.out" || { cat "$work/choosing.out"; fail "last did not wait for first through middle, not run"; }
  grep -qx 'not ok inner: inner/deep: the deepest reason' "$work/choosing.out" || { cat "$work/choosing.out"; fail "the nested reason was lost"; }
  if grep -qE '^(ok|not ok) (middle|unchosen|needed|wants)' "$work/choosing.out"; then
    cat "$work/choosing.out"; fail "an item not chosen ran"
  fi
  probe_env=(NUMECHO_RUN=wants)
  probe after-chosen 'proof needed -- true' 'proof wants after needed -- true' 'proofs_end'
  said after-chosen 0 "$(printf '%s\n' 'ok needed (0 s)' 'ok wants (0 s)' '2 passed, 0 failed')"
  probe_env=(NUMECHO_CI_TIMEOUT=1)
  probe capped 'proof slow timeout 600 -- sleep 30' 'proofs_end'
  probe_env=()
  grep -qx 'not ok slow: timed out after 1 s' "$work/capped.out" || { cat "$work/capped.out"; fail "NUMECHO_CI_TIMEOUT did not cap the timeout"; }
  # The runner's own names do not hide the script's from a command.
  probe scope 'name=mine file=mine dep=mine after=mine timeout=mine' \
    'sees() { [ "$name $file $dep $after $timeout" = "mine mine mine mine mine" ] || fail "it saw $name $file $dep $after $timeout"; }' \
    'proof_start first -- true' 'proof_start sees after first -- sees' 'proofs_end'
  said scope 0 "$(printf '%s\n' 'ok first (0 s)' 'ok sees (0 s)' '2 passed, 0 failed')"
  echo "chosen by path, with what they come after; followed through an item not run; the cap; the nested reason; the script's names seen"
}
proof "items: chosen by path, followed, capped, the nested reason kept" -- choosing

# A copy of the library with a table of targets that has only its
# comments: every reader of it fails, saying why, where a loop over it
# would otherwise pass having checked nothing.
empty_targets() {
  mkdir -p "$work/empty/release" "$work/empty/packaging"
  cp "$lib_root/release/lib.sh" "$lib_root/release/runner.sh" "$work/empty/release/"
  grep '^#' "$lib_root/packaging/targets" >"$work/empty/packaging/targets"
  local reader
  for reader in 'each_target name echo' 'target_column deb' 'each_target rpm echo'; do
    printf '%s\n' ". '$work/empty/release/lib.sh'" "$reader" 'echo "went on"' >"$work/empty/probe.sh"
    status=0
    bash "$work/empty/probe.sh" >"$work/empty/out" 2>"$work/empty/err" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "$reader, on an empty table: status $status, not 1"
    [ ! -s "$work/empty/out" ] || fail "$reader, on an empty table: it went on"
    grep -qF 'packaging/targets has no rows' "$work/empty/err" || { cat "$work/empty/err" >&2; fail "$reader did not say why"; }
  done
  # And with a row whose column is all -, a column with nothing in it.
  printf 'x86_64 default x86_64-linux-gnu - - - static-pie - EM_X86_64 0,1 - - x86-64\n' >>"$work/empty/packaging/targets"
  status=0
  printf '%s\n' ". '$work/empty/release/lib.sh'" 'each_target deb echo' >"$work/empty/probe.sh"
  bash "$work/empty/probe.sh" >"$work/empty/out" 2>"$work/empty/err" </dev/null || status=$?
  [ "$status" -eq 1 ] || fail "each_target deb, with no deb in the table: status $status, not 1"
  grep -qF 'packaging/targets gives no deb at all' "$work/empty/err" || { cat "$work/empty/err" >&2; fail "each_target deb did not say why"; }
  echo "each_target and target_column fail on a table with no rows, or with no value in the column, saying so"
}
proof "an empty targets table fails every reader of it" -- empty_targets

# each_target gives each row by the names of the table's own header, the
# last column being the rest of the line; a command that names a column
# the table lacks fails, naming it, and so does a table whose header is
# not there, rather than either going on with nothing.
# shellcheck disable=SC2016 # the probes' own lines, expanded where they run
by_name() {
  mkdir -p "$work/named/release" "$work/named/packaging"
  cp "$lib_root/release/lib.sh" "$lib_root/release/runner.sh" "$work/named/release/"
  printf '%s\n' '# a table of two' '#' '# name  deb    machine' 'one    -      CPU one' 'two    arm64  CPU, two' >"$work/named/packaging/targets"
  local names=". '$work/named/release/lib.sh'" status
  printf '%s\n' "$names" 'says() { echo "${target[name]}|${target[deb]}|${target[machine]}"; }' 'each_target name says' 'each_target deb says' \
    'column_into debs deb' 'echo "debs: ${debs[*]}"' >"$work/named/probe.sh"
  bash "$work/named/probe.sh" >"$work/named/out" 2>"$work/named/err" </dev/null || { cat "$work/named/err" >&2; fail "each_target on a table of two failed"; }
  diff -u --label wanted --label got <(printf '%s\n' 'one|-|CPU one' 'two|arm64|CPU, two' 'two|arm64|CPU, two' 'debs: arm64') "$work/named/out" >&2 ||
    fail "each_target did not give each row by its columns' names"
  printf '%s\n' "$names" 'says() { echo "${target[triple]}"; }' 'each_target name says' 'echo "went on"' >"$work/named/probe.sh"
  status=0
  bash "$work/named/probe.sh" >"$work/named/out" 2>"$work/named/err" </dev/null || status=$?
  [ "$status" -ne 0 ] || fail "a command that names a column the table lacks: status 0"
  [ ! -s "$work/named/out" ] || fail "a command that names a column the table lacks: it went on: $(<"$work/named/out")"
  grep -qF 'target[triple]' "$work/named/err" || { cat "$work/named/err" >&2; fail "a column the table lacks: not named"; }
  echo "a column the table lacks: status $status, $(<"$work/named/err")"
  # refused_by_table LINE SAID WHAT: LINE, after the copy's library, exits
  # 1 having said SAID on standard error.
  refused_by_table() {
    printf '%s\n' "$names" "$1" >"$work/named/probe.sh"
    status=0
    bash "$work/named/probe.sh" >/dev/null 2>"$work/named/err" </dev/null || status=$?
    if [ "$status" -ne 1 ] || ! grep -qF "$2" "$work/named/err"; then
      cat "$work/named/err" >&2
      fail "$3: status $status"
    fi
  }
  refused_by_table 'each_target triple echo' 'packaging/targets has no column triple' "each_target over a column the table lacks"
  sed -i '/^# name/d' "$work/named/packaging/targets"
  refused_by_table 'each_target name echo' 'does not name the columns' "a table without its header"
  echo "each row by its columns' names; a column or a header that the table lacks fails, saying so"
}
proof "each_target gives each row by its columns' names, and fails on a column the table lacks" -- by_name

# The rows that the table refuses, each by the row's name: one a column
# short, one whose value is not of its column's form (a column too many
# before the last moves the rest along), and a header that names a column
# that the tools do not know.
refused_rows() {
  mkdir -p "$work/rows/release" "$work/rows/packaging"
  cp "$lib_root/release/lib.sh" "$lib_root/release/runner.sh" "$work/rows/release/"
  local table=$lib_root/packaging/targets names=". '$work/rows/release/lib.sh'" row said
  row=$(grep -v '^[[:space:]]*\(#\|$\)' "$table" | tail -n 1)
  # refused_table WANT SED: the table, changed by SED, is refused by
  # load_targets, saying WANT.
  refused_table() {
    local status=0
    sed "$2" "$table" >"$work/rows/packaging/targets"
    printf '%s\n' "$names" 'each_target name echo' >"$work/rows/probe.sh"
    bash "$work/rows/probe.sh" >"$work/rows/out" 2>"$work/rows/err" </dev/null || status=$?
    if [ "$status" -ne 1 ] || [ -s "$work/rows/out" ] || ! grep -qF "$1" "$work/rows/err"; then
      cat "$work/rows/err" >&2
      fail "the table changed by $2: status $status, not 1 saying $1"
    fi
    echo "  $(<"$work/rows/err")"
  }
  said=${row%% *}
  refused_table "the row $said has 6 columns, not 13" "s/^\\($said\\( \\+[^ ]\\+\\)\\{5\\}\\).*/\\1/"
  refused_table "the row $said gives elf $(awk -v n="$said" '$1 == n { print $10 }' "$table"), which is not of its form" "/^$said /s/ EM_[A-Z0-9_]* / /"
  refused_table "which is not of its form" "/^$said /s/ [^ ]*-linux-[^ ]* / &little /"
  refused_table "the row $said gives static static-pi" "/^$said /s/ static[^ ]* / static-pi /"
  refused_table 'the header names a column endian, which is none that the tools know' 's/^# name .*/& endian/'
  refused_table "the row $said gives the name $said, which the row $said gives too" "\$p"
  echo "a row a column short, one a column too many, a value not of its form, an unknown column and a name twice: each refused, naming the row"
}
proof "the targets table refuses a row a column short or too many, or an unknown column, naming the row" -- refused_rows

# What tools/targets.sh writes from packaging/targets, the presets and the
# docs' lists of targets, is what the checkout holds; in a copy of the
# tree, a generated file edited by hand, a row added to the table and a
# row taken out of it each fail its check, naming every file that it
# would write otherwise; written again, each list names the new target,
# and none the one taken out.
docs_targets=(README.md docs/install.md docs/HACKING.md docs/packaging.md docs/numecho.1.in)
generated_targets() {
  local tree=$work/gen file row name lists=0 doc
  "$lib_root/tools/targets.sh" --check
  mkdir -p "$tree/release" "$tree/packaging" "$tree/docs" "$tree/tools" "$tree/cmake"
  for file in release/lib.sh release/runner.sh tools/targets.sh packaging/targets cmake/presets-targets.json "${docs_targets[@]}"; do
    cp "$lib_root/$file" "$tree/$file"
  done
  # stale_in WHAT FILE...: the copy's check fails, naming each FILE.
  stale_in() {
    local what=$1 status=0
    shift
    "$tree/tools/targets.sh" --check >/dev/null 2>"$work/gen.err" || status=$?
    [ "$status" -eq 1 ] || { cat "$work/gen.err" >&2; fail "$what: the check's status is $status, not 1"; }
    for file in "$@"; do
      grep -q "^tools/targets.sh: .*$file.*: not what tools/targets.sh writes" "$work/gen.err" || { tail -n 3 "$work/gen.err" >&2; fail "$what: the check does not name $file"; }
    done
    echo "$what: refused, $(tail -n 1 "$work/gen.err")"
  }
  sed -i 's|/usr/bin/qemu-arm"|/usr/bin/qemu-armeb"|' "$tree/cmake/presets-targets.json"
  stale_in "cmake/presets-targets.json edited by hand" cmake/presets-targets.json
  "$tree/tools/targets.sh" >/dev/null
  "$tree/tools/targets.sh" --check >/dev/null
  row=$(grep -v '^[[:space:]]*\(#\|$\)' "$tree/packaging/targets" | tail -n 1)
  printf 'newcpu   newcpu   newcpu-linux-gnu  newdeb  newrpm  qemu-newcpu  %s\n' "$(cut -d' ' -f7- <<<"$(tr -s ' ' <<<"$row")" | sed 's|linux/[^ ]*|linux/newcpu|')" >>"$tree/packaging/targets"
  stale_in "a row newcpu added" cmake/presets-targets.json "${docs_targets[@]}"
  "$tree/tools/targets.sh" >/dev/null
  for doc in "${docs_targets[@]}"; do
    lists=$((lists + $(grep -c '^\(<!-- \|\.\\" \)targets: ' "$tree/$doc")))
  done
  [ "$(grep -c newcpu "$tree/cmake/presets-targets.json")" -gt 0 ] || fail "the presets, written again, have no newcpu"
  echo "written again, newcpu is in the presets, and in $(cat "${docs_targets[@]/#/$tree/}" | grep -c newcpu) lines of the docs' $lists lists"
  name=${row%% *}
  sed -i "/^$name /d" "$tree/packaging/targets"
  stale_in "the row $name taken out" cmake/presets-targets.json "${docs_targets[@]}"
  mkdir -p "$work/gen-before"
  for doc in "${docs_targets[@]}"; do cp "$tree/$doc" "$work/gen-before/${doc//\//_}"; done
  "$tree/tools/targets.sh" >/dev/null
  ! grep -n "\"$name\"\|\"$name-tests\"" "$tree/cmake/presets-targets.json" || fail "the presets, written again, still name $name"
  for doc in "${docs_targets[@]}"; do
    if diff "$work/gen-before/${doc//\//_}" "$tree/$doc" | grep '^>' | grep -w -e "$name"; then
      fail "$doc, written again, still names $name in a list of targets"
    fi
  done
  echo "written again without $name, no list and no preset names it"
}
proof "the presets and the docs' lists are what tools/targets.sh writes from packaging/targets" -- generated_targets

# tools/doc_block.sh takes a command only from a ```sh block, and output
# only, with --output, from a ```text one: against a doc of each kind of
# block, a lookup that lands on the other kind, on a bare fence, or on no
# block fails, naming the file and the line.
doc_blocks() {
  local doc=$work/blocks.md case text flag status want
  printf '%s\n' 'Type this:' '```sh' 'echo hello' '```' 'It prints:' '```text' 'hello' '```' \
    'Bare:' '```' 'echo bare' '```' 'Nothing after this.' >"$doc"
  [ "$("$lib_root/tools/doc_block.sh" "$doc" 'Type this')" = 'echo hello' ] || fail "doc_block.sh did not give the sh block"
  [ "$("$lib_root/tools/doc_block.sh" --output "$doc" 'It prints')" = hello ] || fail "doc_block.sh --output did not give the text block"
  for case in "It prints|-|fenced as \`\`\`text, not \`\`\`sh" "Type this|--output|fenced as \`\`\`sh, not \`\`\`text" \
    "Bare|-|fenced as \`\`\`, not \`\`\`sh" "Nothing after this|-|no code block after" "Not in it|-|no line holds"; do
    IFS='|' read -r text flag want <<<"$case"
    status=0
    if [ "$flag" = - ]; then
      "$lib_root/tools/doc_block.sh" "$doc" "$text" >"$work/blocks.out" 2>"$work/blocks.err" || status=$?
    else
      "$lib_root/tools/doc_block.sh" "$flag" "$doc" "$text" >"$work/blocks.out" 2>"$work/blocks.err" || status=$?
    fi
    [ "$status" -eq 1 ] || fail "doc_block.sh on \"$text\" $flag: status $status, not 1"
    [ ! -s "$work/blocks.out" ] || fail "doc_block.sh on \"$text\" $flag printed $(<"$work/blocks.out")"
    grep -qF -e "$want" "$work/blocks.err" || { cat "$work/blocks.err" >&2; fail "doc_block.sh on \"$text\" $flag did not say: $want"; }
    echo "\"$text\" $flag: refused, $(<"$work/blocks.err")"
  done
}
proof "doc_block.sh gives a command from a sh block alone, and output from a text block alone" -- doc_blocks

# tools/doc_lint.sh passes a small tree whose docs hold what it checks, and
# fails each copy of it with one fault, saying the fault.
doc_lint() {
  local tree=$work/lint/good case name fault want status
  mkdir -p "$tree/docs"
  git -C "$tree" init -q
  # shellcheck disable=SC2016 # the Markdown's backquotes, as text
  printf '%s\n' '# numecho' '' '```text' 'C:0' '```' '' 'This is numecho 1.2.3.' '' '## Quick start' '' '```sh' 'make' '```' '' \
    'See Usage below, and [How a run ends](#how-a-run-ends), in the [install steps](docs/install.md#the-static-binary).' '' \
    '## Usage' '' 'The manual page'"'"'s EXIT STATUS section.' '' '## Install' '' '| System | One command | Steps |' '|---|---|---|' \
    '| Linux | `tar -xzf numecho.tar.gz` | [it](docs/install.md) |' '' '## How a run ends' '' 'With a 0.' >"$tree/README.md"
  printf '%s\n' '# Installing' '' '## The static binary' '' '```sh' 'tar -xzf numecho.tar.gz && ./numecho' '```' '' \
    'As the [quick start](../README.md#quick-start) says, for 1.2.3.' >"$tree/docs/install.md"
  printf '%s\n' 'numecho (1.2.3) unstable; urgency=medium' >"$tree/docs/changelog"
  printf '%s\n' '.TH NUMECHO 1' '.SH NAME' '.SH EXIT STATUS' >"$tree/docs/numecho.1.in"
  "$lib_root/tools/doc_lint.sh" "$tree" || fail "doc_lint.sh refused a tree with nothing wrong in it"
  # shellcheck disable=SC2016 # the Markdown's backquotes, as text
  for case in \
    'bare%README.md%s/^```sh$/```/%a code block whose fence says nothing' \
    'console%README.md%s/^```text$/```console/%fenced as ```console' \
    'file%README.md%s|(docs/install.md)|(docs/setup.md)|%a link to docs/setup.md, which is not there' \
    'anchor%docs/install.md%s|## The static binary|## A static binary|%no heading that makes #the-static-binary' \
    'own anchor%README.md%s|^## How a run ends$|## Endings|%no heading that makes #how-a-run-ends' \
    'below%README.md%s|^## Usage$|## Use|%"see Usage below/above" names a section' \
    'quick start%README.md%s|^## Quick start$|## Building|%names "quick start", which is no section of README.md' \
    'man section%README.md%s|EXIT STATUS section|EXIT CODES section|%the manual page has no section EXIT CODES' \
    'install table%docs/install.md%s|tar -xzf numecho.tar.gz|tar -xf numecho.tar|%`tar -xzf numecho.tar.gz` is nowhere in docs/install.md' \
    'no version%README.md%s|^This is numecho|It is numecho|%no line begins "This is numecho 1.2.3"' \
    'version%README.md%s|numecho 1.2.3|numecho 1.2.2|%README.md:7: names 1.2.2, where docs/changelog'"'"'s top entry is 1.2.3' \
    'install version%docs/install.md%s|for 1.2.3|for 1.3.0|%docs/install.md:9: names 1.3.0' \
    'changelog%docs/changelog%s|(1.2.3)|1.2.3|%docs/changelog: no first line'; do
    IFS=% read -r name file fault want <<<"$case"
    rm -rf "$work/lint/bad"
    cp -r "$tree" "$work/lint/bad"
    sed -i "$fault" "$work/lint/bad/$file"
    ! cmp -s "$tree/$file" "$work/lint/bad/$file" || fail "the fault $name changed nothing in $file"
    status=0
    "$lib_root/tools/doc_lint.sh" "$work/lint/bad" >"$work/lint/out" 2>"$work/lint/err" || status=$?
    [ "$status" -eq 1 ] || { cat "$work/lint/out" "$work/lint/err" >&2; fail "doc_lint.sh with the fault $name: status $status, not 1"; }
    grep -qF -e "$want" "$work/lint/err" || { cat "$work/lint/err" >&2; fail "doc_lint.sh with the fault $name did not say: $want"; }
    echo "$name: refused, $(<"$work/lint/err")"
  done
  rm -rf "$work/lint/bad"
  cp -r "$tree" "$work/lint/bad"
  head -c 10000 /dev/zero | tr '\0' x >>"$work/lint/bad/README.md"
  status=0
  "$lib_root/tools/doc_lint.sh" "$work/lint/bad" >"$work/lint/out" 2>"$work/lint/err" || status=$?
  { [ "$status" -eq 1 ] && grep -qF 'bytes, not under 10000' "$work/lint/err"; } || { cat "$work/lint/err" >&2; fail "doc_lint.sh passed a README of 10,000 bytes and more"; }
  echo "a README past 10,000 bytes: refused, $(<"$work/lint/err")"
}
proof "doc_lint.sh refuses an unlabelled fence, a broken link or anchor, a section that is not there, a long README, a version not the changelog's" -- doc_lint

early_readers() {
  local status=0
  # shellcheck disable=SC2016 # the old line, as text
  printf '%s\n' '#!/usr/bin/env bash' 'for stage in "${chosen[@]}"; do' \
    '  stage_names | grep -qx -- "$stage" || { echo "no stage $stage" >&2; exit 2; }' 'done' >"$work/old-run" # early-readers: text
  "$lib_root/tools/early-readers.sh" "$work/old-run" >"$work/early.out" || status=$?
  [ "$status" -eq 1 ] || fail "tools/early-readers.sh on the old stage check: status $status, not 1"
  grep -qF "$work/old-run:3: a pipe into a reader that can stop early" "$work/early.out" ||
    { cat "$work/early.out" >&2; fail "tools/early-readers.sh did not name the old stage check's line"; }
  cat "$work/early.out"
  # shellcheck disable=SC2016 # the new line, as text
  printf '%s\n' '#!/usr/bin/env bash' 'case " ${stage_names[*]} " in *" $stage "*) ;; *) exit 2 ;; esac' \
    'grep -qx -- "$stage" <<<"$names"' 'awk '\''{ n++ } END { exit !n }'\'' file | cat' >"$work/new-run"
  "$lib_root/tools/early-readers.sh" "$work/new-run" || fail "tools/early-readers.sh reports on a here-string or a reader that reads it all"
}
proof "tools/early-readers.sh finds the old stage check, and passes its mend" -- early_readers

# run_forms FILE: each block of tools/early-readers/FILE, the lines between
# blank ones but for comments alone, run by bash -o pipefail for a minute
# at most; it exits with the status after "# flag" on one of its lines,
# or with 0 where none has one.  So a form that is no early reader, or a
# safe one that fails, cannot stay in the fixtures unseen.
run_forms() {
  local file=$lib_root/tools/early-readers/$1 line block="" blocks=0
  while IFS= read -r line || [ -n "$line" ]; do
    if [ -n "$line" ]; then
      [[ "$line" == '#'* ]] || block+=$line$'\n'
      continue
    fi
    [ -z "$block" ] || run_form "$1" "$block"
    [ -z "$block" ] || blocks=$((blocks + 1))
    block=''
  done <"$file"
  [ -z "$block" ] || { run_form "$1" "$block"; blocks=$((blocks + 1)); }
  [ "$blocks" -gt 0 ] || fail "tools/early-readers/$1 holds no form"
  echo "$1: $blocks forms, each run by bash -o pipefail, each with its status"
}
run_form() {
  local want=0 status=0
  if [[ "$2" =~ \#\ flag\ ([0-9]+)($'\n') ]]; then want=${BASH_REMATCH[1]}; fi
  (cd "$work" && timeout 60 bash -o pipefail -c "$2") >/dev/null 2>"$work/form.err" </dev/null || status=$?
  [ "$status" -eq "$want" ] || { cat "$work/form.err" >&2; fail "tools/early-readers/$1: this form exits $status, not $want: $2"; }
}
# early_reader_forms: tools/early-readers.sh names each line of
# tools/early-readers/flagged that ends in "# flag STATUS", and no other,
# and no line of tools/early-readers/safe; and each form is what its file
# says it is, when run.
early_reader_forms() {
  local forms=$lib_root/tools/early-readers status=0 want got
  want=$(grep -n ' # flag [0-9]*$' "$forms/flagged" | cut -d: -f1 | tr '\n' ' ')
  [ -n "$want" ] || fail "tools/early-readers/flagged marks no line"
  "$lib_root/tools/early-readers.sh" "$forms/flagged" >"$work/flagged.out" || status=$?
  [ "$status" -eq 1 ] || { cat "$work/flagged.out" >&2; fail "tools/early-readers.sh on tools/early-readers/flagged: status $status, not 1"; }
  got=$(sed -n "s|^$forms/flagged:\([0-9]*\): .*|\1|p" "$work/flagged.out" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "tools/early-readers.sh names lines [$got] of tools/early-readers/flagged, where they are [$want]"
  echo "flagged: every one of lines [${want% }] named, and no other"
  status=0
  "$lib_root/tools/early-readers.sh" "$forms/safe" >"$work/safe.out" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/safe.out" >&2; fail "tools/early-readers.sh names lines of tools/early-readers/safe: status $status"; }
  echo "safe: no line named"
  run_forms flagged
  run_forms safe
}
proof "tools/early-readers.sh names every early reader of its fixtures, and none of the safe forms" -- early_reader_forms

# A release of two artifacts, a .deb whose compressed changelog names the
# placeholder's mail address and a tarball whose README names its host,
# and which holds a file for each setting of packaging/settings that names
# its placeholder, the release key's among them, fails the scan, which
# names every one; the same with the publisher's values passes it.
scan_fixture() {
  local work=$1
  placeholder_scan "$work/out"
}
placeholders() {
  local status=0 kind setting_name named=()
  load_settings
  for kind in placeholder publisher; do
    mkdir -p "$work/$kind/deb/DEBIAN" "$work/$kind/deb/usr/share/doc/numecho" "$work/$kind/tar/numecho" "$work/$kind/out"
    printf 'Package: numecho\nVersion: 1\nArchitecture: all\nMaintainer: Release Test <release-test@example.org>\nDescription: a fixture\n' \
      >"$work/$kind/deb/DEBIAN/control"
    if [ "$kind" = placeholder ]; then
      printf ' -- %s  Sat, 19 Dec 2026 15:00:00 +0000\n' "$(placeholder NUMECHO_MAINTAINER)" | gzip -9n >"$work/$kind/deb/usr/share/doc/numecho/changelog.gz"
      printf 'Published at %s/.\n' "$(placeholder NUMECHO_REPO_URL)" >"$work/$kind/tar/numecho/README.md"
      for setting_name in "${setting_names[@]}"; do
        printf 'Left as it is in the tree: %s\n' "$(placeholder "$setting_name")" >"$work/$kind/tar/numecho/$setting_name.txt"
        named+=("numecho-1.tar.gz/numecho/$setting_name.txt")
      done
    else
      printf ' -- Release Test <release-test@example.org>  Sat, 19 Dec 2026 15:00:00 +0000\n' | gzip -9n >"$work/$kind/deb/usr/share/doc/numecho/changelog.gz"
      printf 'Published at https://numecho.example.org/download/.\n' >"$work/$kind/tar/numecho/README.md"
    fi
    dpkg-deb --root-owner-group -b "$work/$kind/deb" "$work/$kind/out/numecho_1_all.deb" >/dev/null
    tar -czf "$work/$kind/out/numecho-1.tar.gz" -C "$work/$kind/tar" numecho
  done
  # In the background, and waited for, so that the scan keeps errexit.
  (scan_fixture "$work/placeholder") >"$work/scan.out" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 1 ] || { cat "$work/scan.out" >&2; fail "the scan of a release that names placeholders: status $status, not 1"; }
  [ ${#named[@]} -gt 0 ] || fail "the fixture has no file for a setting"
  for f in numecho_1_all.deb/usr/share/doc/numecho/changelog.gz.read numecho-1.tar.gz/numecho/README.md "${named[@]}"; do
    grep -qxF "$f" "$work/scan.out" || { cat "$work/scan.out" >&2; fail "the scan did not name $f"; }
  done
  sed -n '$p' "$work/scan.out"
  status=0
  (scan_fixture "$work/publisher") >"$work/scan.out" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 0 ] || { cat "$work/scan.out" >&2; fail "the scan failed a release that names the publisher"; }
  cat "$work/scan.out"
}
proof "the placeholder scan names what names a placeholder, and passes the publisher's" -- placeholders

# The tracked files as they stand, filled as a release fills the source
# tarball, name no mark of the scan, which would otherwise fail the
# release's check; the same with a file that names a placeholder's host
# but not the placeholder is refused.
tree_filled() {
  local status=0 setting_name values=()
  mkdir -p "$work/tree/numecho" "$work/tree/out"
  (cd "$lib_root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/tree/numecho"
  load_settings
  for setting_name in "${setting_names[@]}"; do values+=("filled-$setting_name"); done
  fill_placeholders "$work/tree/numecho" "${values[@]}"
  tar -czf "$work/tree/out/numecho.tar.gz" -C "$work/tree" numecho
  scan_fixture "$work/tree"
  # A mail address alone, which no placeholder is.
  sed -n '/@/ { s/^/write to /p; q }' <<<"$(setting_marks)" >"$work/tree/numecho/stray.txt"
  [ -s "$work/tree/numecho/stray.txt" ] || fail "no mark of a mail address to name in the stray file"
  tar -czf "$work/tree/out/numecho.tar.gz" -C "$work/tree" numecho
  rm -rf "$work/tree/published"
  (scan_fixture "$work/tree") >"$work/tree/scan.out" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 1 ] || { cat "$work/tree/scan.out" >&2; fail "the scan of a tree with a stray host: status $status, not 1"; }
  grep -qxF numecho.tar.gz/numecho/stray.txt "$work/tree/scan.out" || { cat "$work/tree/scan.out" >&2; fail "the scan did not name stray.txt"; }
  echo "with a file that says [$(<"$work/tree/numecho/stray.txt")]: refused, $(tail -n 1 "$work/tree/scan.out")"
}
proof "the tree, filled as a release fills its source tarball, names no placeholder" -- tree_filled

# docs/releasing.md's table of the publisher's settings is packaging/settings'
# row for row; against a copy of the table with a row more, the check
# fails, showing that row, and so does every reader of a table whose row
# lacks a column, that names a setting twice or that has no rows.  The
# rows of these tables name no mark of the placeholder scan, which reads
# this file in the source tarball.
settings_table() {
  local status kind
  settings_doc_check "$lib_root/docs/releasing.md"
  cp "$lib_root/packaging/settings" "$work/settings-more"
  printf '%s\n' 'NUMECHO_FIXTURE_EXTRA | FIXTURE-EXTRA-PLACEHOLDER | - | - | the packages | a row that the docs lack' >>"$work/settings-more"
  cp "$lib_root/packaging/settings" "$work/settings-twice"
  grep -m 1 '^NUMECHO_' "$lib_root/packaging/settings" >>"$work/settings-twice"
  printf '%s\n' 'NUMECHO_FIXTURE_EXTRA | FIXTURE-EXTRA-PLACEHOLDER | - | the packages | a row short of a column' >"$work/settings-short"
  grep -v '^NUMECHO_' "$lib_root/packaging/settings" >"$work/settings-empty"
  # shellcheck disable=SC2016 # the Markdown's backquotes, as text
  for kind in 'more:+| `NUMECHO_FIXTURE_EXTRA` |' 'twice: twice' 'short:a row of 5 columns, not 6' 'empty:has no rows'; do
    probe "settings-${kind%%:*}" "settings_file='$work/settings-${kind%%:*}'" "settings_doc_check '$lib_root/docs/releasing.md'"
    status=$(<"$work/settings-${kind%%:*}.status")
    [ "$status" -eq 1 ] || { cat "$work/settings-${kind%%:*}.out" "$work/settings-${kind%%:*}.err" >&2; fail "the table's check against the ${kind%%:*} table: status $status, not 1"; }
    grep -qF -e "${kind#*:}" "$work/settings-${kind%%:*}.err" || { cat "$work/settings-${kind%%:*}.err" >&2; fail "the table's check against the ${kind%%:*} table did not say ${kind#*:}"; }
    echo "against the ${kind%%:*} table: refused, $(tail -n 1 "$work/settings-${kind%%:*}.err")"
  done
}
proof "docs/releasing.md's table of settings is packaging/settings', and a table that differs fails" -- settings_table

# A refusal is a program's own failure, for the reason that the call
# gives: a command that exits 1 saying it is one, and a crash, a crash
# that a wrapper's exit 1 or apt's 100 hides, a missing command, a
# time-out, a success, another reason, another status and a call that
# gives no reason are not.  NAME|STATUS|SAYS|REASON|COMMAND: refused,
# given REASON and COMMAND (shell words), exits STATUS, its last line
# ending in SAYS.
refusals() {
  local name status want reason command said i=0 line
  while IFS='|' read -r name status want reason command; do
    probe "refused-$i" "refused $(printf %q "$name") \"$work/refused-$i.log\" $reason $command"
    said=$(cat "$work/refused-$i.out" "$work/refused-$i.err")
    [ "$(<"$work/refused-$i.status")" = "$status" ] || { echo "$said" >&2; fail "refused, $name: status $(<"$work/refused-$i.status"), not $status"; }
    said=${said##*$'\n'}
    [[ "$said" == *"$want" ]] || { echo "$said" >&2; fail "refused, $name: did not say $want"; }
    echo "${said#"$work/refused-$i.sh: "}"
    i=$((i + 1))
  done <<'EOF'
a failure|0|a failure: refused, status 1: no such key|said:'no such key'|sh -c 'echo no such key; exit 1'
a failure, each line of its reason|0|refused, status 100: W: GPG error: NO_PUBKEY 0123ABCD; E: The repository is not signed.|$'said:NO_PUBKEY\nis not signed'|sh -c 'echo W: GPG error: NO_PUBKEY 0123ABCD; echo E: The repository is not signed.; exit 100'
a failure that says nothing, by its status|0|refused, status 67: the status it must give, saying nothing|status:67|sh -c 'exit 67'
a failure by its status and its words|0|refused, status 67: returned 1603|'status:67 said:returned 1603'|sh -c 'echo returned 1603; exit 67'
another reason|1|another reason: refused, status 1, but not because [NO_PUBKEY]|said:NO_PUBKEY|sh -c 'echo E: something else; exit 1'
a reason and not each line of it|1|refused, status 1, but not because [is not signed]|$'said:NO_PUBKEY\nis not signed'|sh -c 'echo NO_PUBKEY 0123ABCD; exit 1'
another status|1|another status: refused with status 1, not 67|status:67|sh -c 'exit 1'
a call that gives no reason|1|the reason is to be said:ERES, status:N or status:N said:ERES, not [sh]|sh -c 'exit 1'|
a reason that any line gives|1|[x*] matches an empty line, so it is no reason|said:'x*'|sh -c 'exit 1'
a crash|1|a crash: not refused but ended with status 139|said:.|sh -c 'kill -SEGV $$'
a crash inside a wrapper|1|not refused but crashed, status 1: Segmentation fault|said:'no such key'|sh -c 'echo no such key; sh -c "kill -SEGV \$\$"; exit 1'
a wrapper's crash message|1|not refused but crashed, status 1: bash: line 1: 4242 Aborted (core dumped) ./gpgv|said:'no such key'|sh -c 'echo no such key; echo "bash: line 1: 4242 Aborted (core dumped) ./gpgv" >&2; exit 1'
apt's dead method, by its status|1|not refused but crashed, status 100: E: Method http has died unexpectedly!|status:100|sh -c 'echo "E: Method http has died unexpectedly!" >&2; exit 100'
apt's dead method, by its E:|1|not refused but crashed, status 100: E: Method http has died unexpectedly!|said:'^E: '|sh -c 'echo "E: Method http has died unexpectedly!" >&2; exit 100'
a missing command|1|a missing command: not refused but ended with status 127|said:.|no-such-command-here
a time-out|1|a time-out: not refused but ended with status 124|said:.|timeout 0.1 sleep 5
a success|1|a success: accepted|said:.|true
EOF
  # Each way that a program's log tells of a crash, as the program that
  # crashed, or whatever ran it, says it: with the reason given and status
  # 1, still no refusal.
  i=0
  while IFS= read -r line; do
    i=$((i + 1))
    printf '%s\n' "$line" >"$work/crash-$i.txt"
    probe "crash-$i" "refused 'crash $i' \"$work/crash-$i.log\" said:'no such key' sh -c 'echo no such key; cat \"$work/crash-$i.txt\" >&2; exit 1'"
    said=$(cat "$work/crash-$i.out" "$work/crash-$i.err")
    { [ "$(<"$work/crash-$i.status")" = 1 ] && [[ "${said##*$'\n'}" == *"not refused but crashed, status 1: $line" ]]; } ||
      { echo "$said" >&2; fail "refused took a log that says: $line"; }
    echo "a log that says [$line]: not refused, status 1"
  done <<'EOF'
Segmentation fault
bash: line 1: 4242 Segmentation fault      (core dumped) ./numecho
Aborted
Quit (core dumped)
Killed
sh: 1: Bus error
Illegal instruction
Floating point exception
Terminated
E: Method https has died unexpectedly!
E: Sub-process http received a segmentation fault.
E: Sub-process /usr/bin/dpkg received signal 9.
terminate called after throwing an instance of 'std::runtime_error'
==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000014
==4242==ERROR: LeakSanitizer: detected memory leaks
src/main.cpp:12:5: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'
Traceback (most recent call last):
panic: close of closed channel
goroutine 1 [running]:
*** stack smashing detected ***: terminated
double free or corruption (out)
free(): invalid pointer
wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001234 (thread 0024), starting debugger...
EOF
}
proof "refused takes a failure for its reason, and not a crash, one that a wrapper hides, another reason or status, a missing command, a time-out or a success" -- refusals

cgroup_scope() {
  # shellcheck disable=SC2016 # expanded in the probe
  probe cgroup-scope 'group=$(cgroup_make)' \
    'in_cgroup "$group" setsid sh -c "(sleep 300 &); env -i sleep 301 & exit 0"' \
    'pids=$(cat "$group/cgroup.procs")' \
    'echo "left $(wc -w <<<"$pids")"' \
    'cgroup_end "$group"' \
    'test ! -e "$group" && echo "the cgroup is gone"' \
    'for pid in $pids; do state=$(cut -d" " -f3 "/proc/$pid/stat" 2>/dev/null) || continue; [ "$state" = Z ] || echo "$pid still running: $state"; done'
  said cgroup-scope 0 $'left 2\nthe cgroup is gone'
  echo "a double fork and an env -i, each under setsid: both ended with their cgroup, which is gone"
}
proof "cgroup_end ends all that a command left in its cgroup, however it left it" -- cgroup_scope

proofs_end
