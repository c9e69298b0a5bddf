#!/usr/bin/env bash
# Checks the shell library that the release scripts and .ci/run share, by
# running small scripts against it and reading what they say: the ERR trap
# names the file, the line and the command; a proof that fails does not
# stop one that does not need it, and the count is right; an empty targets
# table fails rather than passing every loop over it; tools/early-readers.sh
# finds a pipe into grep -q, and every form of early reader in its
# fixtures, tools/early-readers/, and none of the safe ones; the placeholder scan names a packed file that
# names a placeholder; refused takes a program's failure and not a crash;
# and .ci/run refuses a stage it does not have.
#
#   release/check-lib.sh

. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# probe NAME LINES...: a script NAME in $work that sources lib.sh, then the
# LINES; it is run, and its status, standard output and standard error
# are left in $work/NAME.status, .out and .err.
probe() {
  local name=$1 status=0
  shift
  printf '%s\n' ". '$lib_root/release/lib.sh'" "$@" >"$work/$name.sh"
  bash "$work/$name.sh" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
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
    diff -u --label wanted --label got <(printf '%s\n' "$3") "$work/$1.out" >&2 || fail "$1: not the output wanted"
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
not ok two: $work/proofs.sh: two went wrong
not ok three: not run, since two did not pass
    $work/proofs.sh:4: failed with status 1: false
not ok four: $work/proofs.sh:4: failed with status 1: false
ok five (0 s)
    fifth line
2 passed, 3 failed"
  probe no-proofs 'proofs_end'
  said no-proofs 1 '0 passed, 0 failed'
  echo "ok, not ok with its reason, not run after a failure, errexit kept, the count; none at all fails"
}
proof "proofs: each said, each counted, a failure stops only those after it" -- proofs

# A copy of the library with a table of targets that has only its
# comments: every reader of it fails, saying why, where a loop over it
# would otherwise pass having checked nothing.
empty_targets() {
  mkdir -p "$work/empty/release" "$work/empty/packaging"
  cp "$lib_root/release/lib.sh" "$work/empty/release/"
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
  printf 'x86_64 default x86_64-linux-gnu - - - static-pie - x86-64\n' >>"$work/empty/packaging/targets"
  status=0
  printf '%s\n' ". '$work/empty/release/lib.sh'" 'each_target deb echo' >"$work/empty/probe.sh"
  bash "$work/empty/probe.sh" >"$work/empty/out" 2>"$work/empty/err" </dev/null || status=$?
  [ "$status" -eq 1 ] || fail "each_target deb, with no deb in the table: status $status, not 1"
  grep -qF 'packaging/targets gives no deb at all' "$work/empty/err" || { cat "$work/empty/err" >&2; fail "each_target deb did not say why"; }
  echo "each_target and target_column fail on a table with no rows, or with no value in the column, saying so"
}
proof "an empty targets table fails every reader of it" -- empty_targets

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
# fails the scan, which names both; the same with the publisher's values
# passes it.
scan_fixture() {
  local work=$1
  placeholder_scan "$work/out"
}
placeholders() {
  local status=0 kind
  for kind in placeholder publisher; do
    mkdir -p "$work/$kind/deb/DEBIAN" "$work/$kind/deb/usr/share/doc/numecho" "$work/$kind/tar/numecho" "$work/$kind/out"
    printf 'Package: numecho\nVersion: 1\nArchitecture: all\nMaintainer: Release Test <release-test@example.org>\nDescription: a fixture\n' \
      >"$work/$kind/deb/DEBIAN/control"
    if [ "$kind" = placeholder ]; then
      printf ' -- %s  Sat, 19 Dec 2026 15:00:00 +0000\n' "$(placeholder NUMECHO_MAINTAINER)" | gzip -9n >"$work/$kind/deb/usr/share/doc/numecho/changelog.gz"
      printf 'Published at %s/.\n' "$(placeholder NUMECHO_REPO_URL)" >"$work/$kind/tar/numecho/README.md"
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
  for f in numecho_1_all.deb/usr/share/doc/numecho/changelog.gz.read numecho-1.tar.gz/numecho/README.md; do
    grep -qxF "$f" "$work/scan.out" || { cat "$work/scan.out" >&2; fail "the scan did not name $f"; }
  done
  status=0
  (scan_fixture "$work/publisher") >"$work/scan.out" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 0 ] || { cat "$work/scan.out" >&2; fail "the scan failed a release that names the publisher"; }
  cat "$work/scan.out"
}
proof "the placeholder scan names what names a placeholder, and passes the publisher's" -- placeholders

# A refusal is a program's own failure: a command that exits 1 is one,
# and a crash, a missing command, a time-out and a success are not.
refusals() {
  local name status want command said
  while IFS='|' read -r name status want command; do
    probe "refused-$name" "refused '$name' \"$work/refused-$name.log\" $command"
    said=$(cat "$work/refused-$name.out" "$work/refused-$name.err")
    [ "$(<"$work/refused-$name.status")" = "$status" ] || { echo "$said" >&2; fail "refused, $name: status $(<"$work/refused-$name.status"), not $status"; }
    [[ "$said" == *"$want"* ]] || { echo "$said" >&2; fail "refused, $name: did not say $want"; }
    echo "$name: ${said##*$'\n'}"
  done <<'EOF'
a failure|0|a failure: refused, status 1: no|sh -c 'echo no; exit 1'
a crash|1|a crash: not refused but ended with status 139|sh -c 'kill -SEGV $$'
a missing command|1|a missing command: not refused but ended with status 127|no-such-command-here
a time-out|1|a time-out: not refused but ended with status 124|timeout 0.1 sleep 5
a success|1|a success: accepted|true
EOF
}
proof "refused takes a failure, and not a crash, a missing command, a time-out or a success" -- refusals

unknown_stage() {
  local status=0
  "$lib_root/.ci/run" no-such-stage >"$work/stage.out" 2>&1 </dev/null || status=$?
  [ "$status" -eq 2 ] || fail ".ci/run no-such-stage: status $status, not 2"
  grep -qxF '.ci/run: no stage no-such-stage; .ci/run --list names them' "$work/stage.out" ||
    { cat "$work/stage.out" >&2; fail ".ci/run did not say which stage it does not have"; }
  cat "$work/stage.out"
}
proof ".ci/run refuses a stage it does not have" -- unknown_stage

proofs_end
