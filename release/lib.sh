# shellcheck shell=bash
# The shell library of the release scripts and of .ci/run, sourced by each:
# strict mode with an ERR trap that names the file, the line and the
# command that failed, named and timed proofs, and the facts that they
# share, each read from its one place.  Sourcing it defines, and sets the
# trap; nothing else.
#
#   . "$(dirname "$0")/lib.sh"        (from release/; .ci/run names its path)
#
# No pipe here or in a script that sources this ends in a reader that can
# stop before its writer is done (grep -q, grep -m, head): under pipefail,
# the writer's SIGPIPE would fail a check that passed.  Match on captured
# output instead; tools/early-readers.sh finds the pattern.

set -Eeuo pipefail
trap 'echo "${BASH_SOURCE[0]#"$lib_root"/}:$LINENO: failed with status $?: $BASH_COMMAND" >&2' ERR

# The checkout's physical path, as git gives it.
lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

# fail MESSAGE...: the check that failed, said in words, and out.
# The item it runs in, if any, is said to fail for this reason
# (release/runner.sh).
fail() {
  echo "${0#"$lib_root"/}: $*" >&2
  [ -z "${NUMECHO_WHY:-}" ] || echo "$*" >>"$NUMECHO_WHY"
  exit 1
}

# The version and the release's time, from the top entry of the changelog.
release_version() { dpkg-parsechangelog -l "$lib_root/docs/changelog" -SVersion; }
release_time() { dpkg-parsechangelog -l "$lib_root/docs/changelog" -STimestamp; }
# The Debian package's version, with the revision that its changelog gives.
# dpkg-parsechangelog stops reading after the first entry, so it reads a
# here-string, which is written in full before it starts, and not a pipe.
deb_version() {
  local changelog
  changelog=$("$lib_root/packaging/make-debian-changelog.sh" <"$lib_root/docs/changelog")
  dpkg-parsechangelog -l - -SVersion <<<"$changelog"
}
# debian_dir TREE: TREE's packaging/debian in place as debian/, with the
# changelog that packaging/make-debian-changelog.sh writes from TREE's own,
# as a Debian maintainer starts from the source.
debian_dir() {
  cp -r "$1/packaging/debian" "$1/debian"
  "$1/packaging/make-debian-changelog.sh" <"$1/docs/changelog" >"$1/debian/changelog"
}

# --- packaging/targets -------------------------------------------------
# row_fields ROW: fields, the columns of ROW, the last one being the rest
# of the line, as file(1)'s name for a CPU may have spaces.
row_fields() {
  local n=${#target_columns[@]}
  read -r -a fields <<<"$1"
  if [ ${#fields[@]} -gt "$n" ]; then
    fields=("${fields[@]:0:n-1}" "${fields[*]:n-1}")
  fi
}
# target_forms: every column that the tools know, and the form of its
# values (an extended regular expression, whole), as packaging/targets'
# header says what each one is.
declare -A target_forms=(
  [name]='[a-z0-9_]+' [preset]='[a-z0-9_-]+' [triple]='[a-z0-9_]+(-[a-z0-9_]+)+' [deb]='[a-z0-9]+|-'
  [rpm]='[a-z0-9_]+|-' [emulator]='qemu-[a-z0-9_]+|-' [static]='static|static-pie' [image]='linux/[a-z0-9]+(/v[0-9]+)?|-'
  [elf]='EM_[A-Z0-9_]+' [calls]='[0-9]+,[0-9]+' [needed]='[A-Za-z0-9_.+-]+(,[A-Za-z0-9_.+-]+)*|-'
  [fortify]='(Yes|No),[0-9]+,[0-9]+|-' [machine]='[^[:space:]].*'
)
# load_targets: target_columns, the names of the table's columns, which
# the comment line just above its first row gives ("# name preset ...");
# target_rows, its rows without its comments.  A table with no rows fails,
# since every loop over it would pass having checked nothing, and so does
# a header that names a column the tools do not know, a row without every
# column, a value that is not of its column's form (target_forms), which
# a column left out or one too many moves into its neighbour's place, and
# a name or a preset given twice; each naming the row.
load_targets() {
  [ -z "${targets_loaded:-}" ] || return 0
  local lines row fields rows=() header='' i column form
  local -A seen=()
  mapfile -t lines <"$lib_root/packaging/targets"
  for row in "${lines[@]}"; do
    if [[ "$row" =~ ^[[:space:]]*(#|$) ]]; then
      [ ${#rows[@]} -gt 0 ] || header=$row
      continue
    fi
    if [ ${#rows[@]} -eq 0 ]; then
      read -r -a target_columns <<<"${header#*#}"
      [ "${target_columns[0]:-}" = name ] ||
        fail "packaging/targets: the line above the first row does not name the columns, from name on: $header"
      for column in "${target_columns[@]}"; do
        [ -n "${target_forms[$column]:-}" ] ||
          fail "packaging/targets: the header names a column $column, which is none that the tools know (${!target_forms[*]})"
      done
    fi
    row_fields "$row"
    [ ${#fields[@]} -eq ${#target_columns[@]} ] ||
      fail "packaging/targets: the row ${fields[0]} has ${#fields[@]} columns, not ${#target_columns[@]}: $row"
    for i in "${!target_columns[@]}"; do
      column=${target_columns[i]}
      form=${target_forms[$column]}
      [[ "${fields[i]}" =~ ^($form)$ ]] ||
        fail "packaging/targets: the row ${fields[0]} gives $column ${fields[i]}, which is not of its form ($form): a column missing, or one too many? $row"
      if [ "$column" = name ] || [ "$column" = preset ]; then
        [ -z "${seen[$column ${fields[i]}]:-}" ] || fail "packaging/targets: the row ${fields[0]} gives the $column ${fields[i]}, which the row ${seen[$column ${fields[i]}]} gives too"
        seen[$column ${fields[i]}]=${fields[0]}
      fi
    done
    rows+=("$row")
  done
  [ ${#rows[@]} -gt 0 ] || fail "packaging/targets has no rows: there is no target to build or check"
  target_rows=("${rows[@]}")
  targets_loaded=1
}
# column_index COLUMN: its place among target_columns, from 0.
column_index() {
  local i
  load_targets
  for i in "${!target_columns[@]}"; do
    [ "${target_columns[i]}" != "$1" ] || { echo "$i"; return; }
  done
  fail "packaging/targets has no column $1"
}
# target_column COLUMN: that column of every row that gives one (not -),
# one a line; none at all fails.  column_into ARRAY COLUMN: the same, as
# ARRAY's elements.
target_column() { each_target "$1" column_value "$1"; }
column_value() { printf '%s\n' "${target[$1]}"; }
column_into() {
  local column_values
  column_values=$(target_column "$2")
  mapfile -t "$1" <<<"$column_values"
}
# each_target COLUMN COMMAND...: COMMAND, reading /dev/null, for each row
# that gives a COLUMN (name: every row), with the row in the associative
# array target, by the table's names for its columns: ${target[triple]}.
# A column that the table does not have is unset there, which fails the
# command under nounset, naming it, rather than giving it nothing.  Then a
# check that it ran once for every such row that the table holds, as
# counted apart from the loop, and for one at least.
each_target() {
  # Its names are its own, since COMMAND sees them.
  local each_column=$1 each_i each_c each_row fields each_ran=0 each_want
  local -A target
  shift
  load_targets
  each_i=$(column_index "$each_column")
  each_want=$(awk -v i=$((each_i + 1)) '!/^[[:space:]]*(#|$)/ && $i != "-" { n++ } END { print n + 0 }' "$lib_root/packaging/targets")
  for each_row in "${target_rows[@]}"; do
    row_fields "$each_row"
    [ "${fields[each_i]}" != - ] || continue
    target=()
    for each_c in "${!target_columns[@]}"; do target[${target_columns[each_c]}]=${fields[each_c]}; done
    "$@" </dev/null
    each_ran=$((each_ran + 1))
  done
  [ "$each_want" -gt 0 ] || fail "packaging/targets gives no $each_column at all"
  [ "$each_ran" -eq "$each_want" ] || fail "$1 ran for $each_ran targets, where packaging/targets gives $each_want with a $each_column"
}

# run_here TRIPLE EMULATOR BINARY [ARGUMENTS...]: BINARY of that target run
# on this machine: through EMULATOR, with the target's C library for a
# dynamic one; or itself, through the target's own loader where the C
# library of the target is not this machine's.
run_here() {
  local triple=$1 emulator=$2 binary=$3 loader
  shift 3
  if [ "$emulator" != - ]; then
    "$emulator" -L "/usr/$triple" "$binary" "$@"
    return
  fi
  loader=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  if [ -z "$loader" ] || [ -e "$loader" ]; then
    "$binary" "$@"
  else
    "/usr/$triple/lib/${loader##*/}" --library-path "/usr/$triple/lib" "$binary" "$@"
  fi
}

# --- packaging/settings ------------------------------------------------
# The columns of packaging/settings, in order, separated by |; a script
# may point settings_file at another table of the same form.
setting_columns=(name placeholder ci unset fills means)
settings_file=$lib_root/packaging/settings
# load_settings: setting_names, the settings in the table's order, and for
# each other column an associative array by name, setting_placeholder,
# setting_ci, setting_unset, setting_fills and setting_means.  A table
# with no rows fails, since every loop over it would pass having checked
# nothing, and so does a row without every column, one with an empty
# column, and a name given twice.
load_settings() {
  [ "${settings_loaded:-}" != "$settings_file" ] || return 0
  local lines line fields i field
  declare -gA setting_placeholder=() setting_ci=() setting_unset=() setting_fills=() setting_means=()
  setting_names=()
  mapfile -t lines <"$settings_file"
  for line in "${lines[@]}"; do
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    IFS='|' read -r -a fields <<<"$line"
    [ ${#fields[@]} -eq ${#setting_columns[@]} ] ||
      fail "${settings_file#"$lib_root"/}: a row of ${#fields[@]} columns, not ${#setting_columns[@]}: $line"
    for i in "${!fields[@]}"; do
      field=${fields[i]#"${fields[i]%%[![:space:]]*}"}
      field=${field%"${field##*[![:space:]]}"}
      [ -n "$field" ] || fail "${settings_file#"$lib_root"/}: an empty ${setting_columns[i]}: $line"
      fields[i]=$field
    done
    [ -z "${setting_placeholder[${fields[0]}]:-}" ] || fail "${settings_file#"$lib_root"/}: ${fields[0]} twice"
    setting_names+=("${fields[0]}")
    setting_placeholder[${fields[0]}]=${fields[1]}
    setting_ci[${fields[0]}]=${fields[2]}
    setting_unset[${fields[0]}]=${fields[3]}
    setting_fills[${fields[0]}]=${fields[4]}
    setting_means[${fields[0]}]=${fields[5]}
  done
  [ ${#setting_names[@]} -gt 0 ] || fail "${settings_file#"$lib_root"/} has no rows: there is no setting to read"
  settings_loaded=$settings_file
}

# placeholder NAME: the placeholder of the setting NAME.
placeholder() {
  load_settings
  [ -n "${setting_placeholder[$1]:-}" ] || fail "${settings_file#"$lib_root"/} has no $1"
  printf '%s\n' "${setting_placeholder[$1]}"
}

# setting NAME: the value of NAME, or its placeholder with a warning, one
# line, that says what else the release is without it; publisher_value
# NAME: the same, as a check reads it, without one.  Either is written as
# the placeholder is, without a final / where that has none.
publisher_value() {
  local value
  value=$(placeholder "$1")
  if [ -n "${!1:-}" ]; then
    value=${!1}
    [[ "$(placeholder "$1")" == */ ]] || value=${value%/}
  fi
  printf '%s\n' "$value"
}
setting() {
  load_settings
  if [ -z "${!1:-}" ]; then
    if [ "${setting_unset[$1]:-}" = - ]; then
      echo "release: warning: $1 is not set; using the placeholder $(placeholder "$1")" >&2
    else
      echo "release: warning: $1 is not set; using the placeholder $(placeholder "$1"): ${setting_unset[$1]}" >&2
    fi
  fi
  publisher_value "$1"
}

# publisher_files TREE: the files of TREE that name a placeholder, one a
# line: where the release puts the publisher's values, so that every
# package, archive and index made from the source tarball names the
# publisher.
publisher_files() {
  local name marks=()
  load_settings
  for name in "${setting_names[@]}"; do marks+=(-e "${setting_placeholder[$name]}"); done
  (cd "$1" && grep -rlF "${marks[@]}" . | sed 's,^\./,,' | LC_ALL=C sort)
}

# fill_placeholders TREE VALUE...: each placeholder in the files of TREE
# that name one replaced by its VALUE, given in the order of
# setting_names, in one pass, the longest first, since the release
# address's begins with the home page's; the map is given to perl as a
# file, separated by NULs, which no setting holds.
fill_placeholders() {
  local tree=$1 i=0 map files file value
  shift
  load_settings
  [ $# -eq ${#setting_names[@]} ] || fail "fill_placeholders: $# values for ${#setting_names[@]} settings"
  map=$(mktemp)
  for value in "$@"; do
    printf '%s\0%s\0' "${setting_placeholder[${setting_names[i]}]}" "$value"
    i=$((i + 1))
  done >"$map"
  files=$(publisher_files "$tree")
  while IFS= read -r file; do
    PLACEHOLDERS=$map perl -i -pe 'BEGIN { local $/; open my $map, "<", $ENV{PLACEHOLDERS} or die; %to = split /\0/, <$map>;
        $any = join "|", map { quotemeta } sort { length $b <=> length $a } keys %to }
      s/($any)/$to{$1}/g' "$tree/$file"
  done <<<"$files"
  rm -f "$map"
}

# settings_named_in FILE: the settings whose placeholders FILE names, one
# a line, as fill_placeholders finds them: each place taken by the
# longest placeholder that begins there, so that the release address does
# not count as the home page, which begins it.
settings_named_in() {
  local name pairs=()
  load_settings
  for name in "${setting_names[@]}"; do pairs+=("${setting_placeholder[$name]}" "$name"); done
  perl -e 'my $file = shift; my %name = @ARGV; my %seen;
    my $any = join "|", map { quotemeta } sort { length $b <=> length $a } keys %name;
    open my $in, "<", $file or die "$file: $!\n";
    while (<$in>) { $seen{$name{$1}} = 1 while /($any)/g }
    print "$_\n" for sort keys %seen' "$1" "${pairs[@]}"
}

# settings_markdown: docs/releasing.md's table of the publisher's settings,
# as packaging/settings gives it.
settings_markdown() {
  local name without ci
  load_settings
  echo "| Setting | What it is | Where the release names it | Without it | CI's release sets |"
  echo "|---|---|---|---|---|"
  for name in "${setting_names[@]}"; do
    without="its placeholder, with a warning line"
    [ "${setting_unset[$name]}" = - ] || without="$without: ${setting_unset[$name]}"
    ci="\`${setting_ci[$name]}\`"
    [ "${setting_ci[$name]}" != - ] || ci="its own"
    echo "| \`$name\` | ${setting_means[$name]} | ${setting_fills[$name]} | $without | $ci |"
  done
}
# settings_doc_check FILE: FILE's table of the publisher's settings, the
# first table after the line that begins "The publisher's settings, from
# `packaging/settings`", is the one that settings_markdown gives; where it
# is not, the difference is shown.
settings_doc_check() {
  local found
  load_settings
  found=$(awk '/^The publisher.s settings, from `packaging\/settings`/ { on = 1 } on && /^[|]/ { seen = 1; print; next } seen { exit }' "$1")
  [ -n "$found" ] || fail "${1#"$lib_root"/} has no table of the publisher's settings"
  diff -u --label "${1#"$lib_root"/}" --label "${settings_file#"$lib_root"/}" <(printf '%s\n' "$found") <(settings_markdown) >&2 ||
    fail "${1#"$lib_root"/}'s table of the publisher's settings is not that of ${settings_file#"$lib_root"/}: write it with tools/settings-table.sh"
  echo "${1#"$lib_root"/}: the table of the publisher's settings is that of ${settings_file#"$lib_root"/}, ${#setting_names[@]} rows"
}

# setting_marks: what the placeholder scan looks for, one a line: each
# placeholder's mail address and host under .invalid, which a file may
# name without the rest of it, or the placeholder itself where it has
# none.
setting_marks() {
  local name found
  load_settings
  for name in "${setting_names[@]}"; do
    found=$(grep -oE '[[:alnum:]._-]*@?[[:alnum:].-]+[.]invalid' <<<"${setting_placeholder[$name]}") ||
      found=${setting_placeholder[$name]}
    printf '%s\n' "$found"
  done | LC_ALL=C sort -u
}

# placeholder_scan OUT: every file that the release in OUT publishes names
# the publisher where it names a setting of packaging/settings, and no
# placeholder: each artifact is unpacked to
# its last layer (the tarballs' members, each .deb's control and data, each RPM's header and
# payload, the zip, the installer's tables, streams and files, the
# image's blobs, its layers uncompressed), every
# compressed file in it is read uncompressed, and the rest, both
# repositories and the build records, is read as it lies.  What is looked
# for is setting_marks.
placeholder_scan() {
  local out=$1 scan=$work/published marks=() f d hits
  load_settings
  mapfile -t marks < <(setting_marks)
  [ ${#marks[@]} -gt 0 ] || fail "${settings_file#"$lib_root"/} gives nothing to look for"
  mkdir -p "$scan"
  for f in "$out"/*; do
    d=$scan/$(basename "$f")
    case $f in
    *.tar.gz) mkdir "$d" && tar -xzf "$f" -C "$d" ;;
    *.tar) mkdir "$d" && tar -xf "$f" -C "$d" ;;
    *.deb) dpkg-deb -R "$f" "$d" ;;
    *.rpm)
      mkdir "$d"
      rpm -qp --xml "$f" >"$d/header.xml" 2>/dev/null
      (cd "$d" && rpm2cpio "$f" | cpio -idm --quiet)
      ;;
    *.zip) unzip -q "$f" -d "$d" ;;
    *.msi)
      mkdir -p "$d/files" "$d/tables"
      msidump -t -s -d "$d/tables" "$f" >/dev/null
      msiextract -C "$d/files" "$f" >/dev/null
      ;;
    *) cp -r "$f" "$d" ;;
    esac
  done
  while IFS= read -r -d '' f; do
    case $f in
    *.gz) gzip -dc "$f" >"$f.read" ;;
    *.xz) xz -dc "$f" >"$f.read" ;;
    *.zst) zstd -qdc "$f" >"$f.read" ;;
    *) if gzip -t "$f" 2>/dev/null; then gzip -dc "$f" >"$f.read"; fi ;;
    esac
  done < <(find "$scan" -type f \( -name '*.gz' -o -name '*.xz' -o -name '*.zst' -o -path '*/blobs/sha256/*' \) -print0)
  hits=$(grep -rlaF "${marks[@]/#/-e}" "$scan" | sed "s,^$scan/,," | LC_ALL=C sort) || true
  [ -z "$hits" ] || { printf '%s\n' "$hits"; fail "$(wc -l <<<"$hits") published files name a placeholder (${marks[*]})"; }
  echo "$(find "$scan" -type f | wc -l) files read, from $(find "$out" -mindepth 1 -maxdepth 1 | wc -l) artifacts: none names ${marks[*]}"
}
# doc_block_for URL FILE TEXT: the first code block of FILE after the first
# line that holds TEXT, as a user of the release at URL pastes it: with the
# placeholder of the release address replaced by URL.  A block that is not
# there fails.
doc_block_for() {
  local found
  found=$("$lib_root/tools/doc_block.sh" "$2" "$3" | sed "s|$(placeholder NUMECHO_REPO_URL)|$1|g")
  [ -n "$found" ] || fail "$2 has no code block after \"$3\""
  printf '%s\n' "$found"
}
# one_byte_changed FILE COPY: COPY, FILE with its middle byte one more, so
# that a check of FILE's signature or sum must refuse it.
one_byte_changed() {
  local middle byte
  cp "$1" "$2"
  middle=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$middle" -N 1 "$1" | tr -d ' ')
  printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek="$middle" conv=notrunc status=none
  if cmp -s "$1" "$2"; then fail "$2 is not changed"; fi
}

# crash_said LOG: the first line of LOG that tells of a crash, and status
# 0; status 1 where none does.  Whatever status a command ends with, such
# a line means that it, or something that it ran, did not refuse but
# broke: a wrapper that exits 1 of its own, or apt, which exits 100 for a
# dead method as for a bad signature, hides the crash from the status but
# not from the log.  A crash that a wrapper neither reports nor passes on
# is still not seen: only tracing every descendant would see it, and
# tracing apt or Wine would change how they run.  One extended regular
# expression for each way that a crash is told, and why it is one.
crash_said() {
  local marks=(
    # A shell's word for a child that a signal ended: bash's and dash's,
    # for SIGSEGV, SIGABRT, SIGKILL, SIGBUS, SIGILL, SIGFPE and SIGTERM,
    # and the note of a core dump, which follows the word of any signal
    # that dumps one, SIGQUIT's and SIGTRAP's too.
    'Segmentation fault' 'core dumped' '\<Aborted\>' '\<Killed\>' 'Bus error' 'Illegal instruction'
    'Floating point exception' '\<Terminated\>'
    # apt's for a method that crashed or ended (apt exits 100 as for any
    # refusal), and for a sub-process that a signal ended.
    'has died unexpectedly' 'Sub-process .* (received a segmentation fault|received signal|exited unexpectedly)'
    # The C++ runtime's, for an exception that nothing caught: then abort.
    'terminate called'
    # The sanitizers' reports, AddressSanitizer's and its kin's, and
    # UndefinedBehaviorSanitizer's, which exit with a status of their
    # own choice; Go's run-time panics say "runtime error:" too.
    '[[:alpha:]]+Sanitizer' 'runtime error:'
    # Python's for an exception that nothing caught (dnf is Python): 1.
    'Traceback \(most recent call last\)'
    # Go's panic (podman, skopeo), which exits 2, and its stack.
    '^panic: ' '^goroutine [0-9]+ \['
    # The C library's, as it aborts the program on a broken stack or heap.
    'stack smashing detected' 'double free or corruption' '^(free|malloc|realloc)\(\): '
    # Wine's, for a Windows program that faulted.
    'Unhandled (page fault|exception)'
  )
  grep -m 1 -E "${marks[@]/#/-e}" "$1"
}

# refused LABEL LOG WANT COMMAND...: COMMAND refuses, for the reason WANT,
# its standard output and error in LOG.  WANT is one of
#   said:ERES            each line of ERES, an extended regular expression,
#                        matches a line of LOG
#   status:N             COMMAND ends with status N, for a program that
#                        writes no reason of its own
#   status:N said:ERES   both
# A reason that any line matches (.*, x*) is none.  Not a refusal, whatever
# the reason: a success; a line of LOG that tells of a crash (crash_said);
# a status that no program gives of itself, a crash or another signal
# (129 to 192), a command not found or not run (127, 126), a time-out
# (124).  Each fails, naming LABEL; a refusal says its status and, for
# each line of ERES, the first line of LOG that it matches.
refused() {
  local label=$1 log=$2 want=$3 status=0 want_status='' eres='' ere said='' found crash
  shift 3
  if [[ "$want" =~ ^status:([0-9]+)(\ (said:.*))?$ ]]; then
    want_status=${BASH_REMATCH[1]}
    want=${BASH_REMATCH[3]}
  fi
  case $want in
  said:?*) eres=${want#said:} ;;
  '') [ -n "$want_status" ] || fail "$label: no reason given for the refusal" ;;
  *) fail "$label: the reason is to be said:ERES, status:N or status:N said:ERES, not [$want]" ;;
  esac
  if [ -n "$eres" ]; then
    while IFS= read -r ere; do
      found=0
      grep -qE -e "$ere" <<<'' || found=$?
      [ "$found" -ne 2 ] || fail "$label: not an extended regular expression: $ere"
      [ "$found" -ne 0 ] || fail "$label: [$ere] matches an empty line, so it is no reason"
    done <<<"$eres"
  fi
  # The failure it must give is not the failure of the item it runs in.
  NUMECHO_WHY='' "$@" >"$log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || { cat "$log" >&2; fail "$label: accepted"; }
  if crash=$(crash_said "$log"); then
    cat "$log" >&2
    fail "$label: not refused but crashed, status $status: ${crash:0:400}"
  fi
  if [ "$status" -eq 124 ] || [ "$status" -eq 126 ] || [ "$status" -eq 127 ] || { [ "$status" -gt 128 ] && [ "$status" -le 192 ]; }; then
    cat "$log" >&2
    fail "$label: not refused but ended with status $status"
  fi
  [ -z "$want_status" ] || [ "$status" -eq "$want_status" ] ||
    { cat "$log" >&2; fail "$label: refused with status $status, not $want_status"; }
  if [ -n "$eres" ]; then
    while IFS= read -r ere; do
      found=$(grep -m 1 -E -e "$ere" "$log") || { cat "$log" >&2; fail "$label: refused, status $status, but not because [$ere]"; }
      said+=${said:+; }$found
    done <<<"$eres"
  else
    said=$(sed '/^ *$/d' "$log" | tail -n 1)
    said="the status it must give, saying ${said:-nothing}"
  fi
  echo "$label: refused, status $status: ${said:0:400}"
}

# sign GPG-ARGUMENTS...: gpg, signing with the release key $key at the
# changelog's time, $SOURCE_DATE_EPOCH, so that a signature is the same
# bytes each time (the key must be older than that); its complaints, in
# $work, are shown when it fails.  release/run.sh signs with it, and so
# does the later release that .ci/run makes.
# shellcheck disable=SC2154 # key and work: the caller's
sign() {
  gpg --batch --yes --quiet --faked-system-time "$SOURCE_DATE_EPOCH!" --local-user "$key" --digest-algo SHA512 \
    "$@" 2>"$work/gpg.log" || { cat "$work/gpg.log" >&2; exit 1; }
}

# shellcheck disable=SC2120 # FILE is optional
# key_fingerprint [FILE]: the fingerprint of the first key in FILE, or, with
# none, of the first secret key in GNUPGHOME; nothing found fails.
key_fingerprint() {
  local listing fingerprint
  if [ $# -eq 1 ]; then
    listing=$(gpg --batch --with-colons --show-keys "$1")
  else
    listing=$(gpg --batch --with-colons --list-secret-keys)
  fi
  fingerprint=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
  [ -n "$fingerprint" ] || fail "no key in ${1:-the secret keys of ${GNUPGHOME:-~/.gnupg}}"
  printf '%s\n' "$fingerprint"
}

# A run on a 0, as each binary must write it: with line feeds, and with the
# CR LF of the Windows program.
zero_run=$lib_root/tests/zero-run.txt
zero_run_crlf() { sed 's/$/\r/' "$zero_run"; }

# runs_a_zero LABEL WANT COMMAND...: COMMAND, given a 0, exits 0 having
# written WANT (a file) and nothing on standard error; its output is kept
# in a folder of its own in ${work:-/tmp}, so that proofs side by side do
# not share one.  Declared into the fresh roots as it stands, so that it
# uses nothing but fail.
runs_a_zero() {
  local label=$1 want=$2 dir
  dir=$(mktemp -d "${work:-/tmp}/zero.XXXXXX")
  shift 2
  printf '0\n' | "$@" >"$dir/got" 2>"$dir/err" || fail "$label: given a 0, it exited with status $?"
  cmp -s "$dir/got" "$want" || { od -c "$dir/got" | tail -n 6 >&2; fail "$label: not the expected run on a 0"; }
  [ ! -s "$dir/err" ] || { cat "$dir/err" >&2; fail "$label: given a 0, it wrote the above on standard error"; }
  echo "$label: runs a 0, exact output"
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# hold_port: the same, for a server that starts much later, kept bound
# until then by a process of its own, so that nothing else on the machine
# takes it meanwhile: its PID is in $NUMECHO_PORTS/PORT, a folder that the
# caller makes and exports, and serve lets the port go as it starts.
hold_port() {
  local said
  [ -d "${NUMECHO_PORTS:-}" ] || fail "hold_port: NUMECHO_PORTS is not a folder"
  said=$(mktemp "$NUMECHO_PORTS/said.XXXXXX")
  python3 -c 'import os, signal, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
with open("%s/.%d" % (sys.argv[1], port), "w") as f:
    f.write("%d\n" % os.getpid())
os.rename("%s/.%d" % (sys.argv[1], port), "%s/%d" % (sys.argv[1], port))
print(port, flush=True)
signal.pause()' "$NUMECHO_PORTS" >"$said" </dev/null &
  for _ in $(seq 100); do
    if [ -s "$said" ]; then cat "$said" && rm "$said" && return; fi
    sleep 0.1
  done
  fail "hold_port: no port was held"
}
# let_port_go PORT: the hold on PORT, if there is one, ended, once the port
# is free.
let_port_go() {
  local held=${NUMECHO_PORTS:-/nonexistent}/$1
  [ -f "$held" ] || return 0
  kill "$(<"$held")" 2>/dev/null || true
  for _ in $(seq 50); do
    if python3 -c 'import socket, sys; s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; then
      rm -f "$held"
      return 0
    fi
    sleep 0.1
  done
  fail "port $1 was still bound after its hold ended"
}

# serve URL COMMAND...: COMMAND, a server on 127.0.0.1 at URL's port, kept
# up until the check ends, which stops it by its PID (check_cleanup); URL
# answers once the call returns.  Whatever answered there already would
# be what the check fetches, so that is refused.
serve() {
  local url=$1 port log
  shift
  [[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/ ]] || fail "$url is not an address on 127.0.0.1"
  port=${BASH_REMATCH[1]}
  log=$work/server-$port.log
  if curl -fs -o /dev/null "$url" 2>/dev/null; then fail "something already answers at $url"; fi
  let_port_go "$port"
  "$@" >"$log" 2>&1 </dev/null &
  served_by+=("$!")
  for _ in $(seq 50); do
    curl -fs -o /dev/null "$url" 2>/dev/null && return
    kill -0 "${served_by[-1]}" 2>/dev/null || { cat "$log" >&2; fail "$1 did not start on port $port"; }
    sleep 0.2
  done
  fail "nothing answers at $url"
}
# serve_folder FOLDER URL: FOLDER served over HTTP, at URL's port.
serve_folder() {
  local port=${2#http://127.0.0.1:}
  serve "$2" python3 -m http.server --bind 127.0.0.1 --directory "$1" "${port%%/*}"
}

# cgroup_make: a new cgroup's folder, under this shell's own in the v2
# hierarchy; in_cgroup GROUP COMMAND...: COMMAND run in GROUP, with all that
# it starts; cgroup_end GROUP: all that is still in GROUP ended, and GROUP
# gone.  A daemon's helpers that outlive it are ended with it this way,
# found by where they were started rather than by their names.
cgroup_make() {
  local top own group
  top=/sys/fs/cgroup/unified
  [ -e "$top/cgroup.controllers" ] || top=/sys/fs/cgroup
  own=$(sed -n 's/^0:://p' /proc/self/cgroup)
  group=$top${own%/}/numecho-$BASHPID-$RANDOM
  mkdir "$group" || fail "no cgroup could be made under $top$own"
  echo "$group"
}
in_cgroup() {
  local group=$1
  shift
  (echo 0 >"$group/cgroup.procs" && "$@")
}
cgroup_end() {
  local i
  echo 1 >"$1/cgroup.kill"
  for ((i = 0; i < 100; i++)); do
    grep -q '^populated 0' "$1/cgroup.events" && break
    sleep 0.1
  done
  rmdir "$1" || fail "the cgroup $1 still holds: $(tr '\n' ' ' <"$1/cgroup.procs")"
}

# shellcheck disable=SC2120 # PREFIX is optional
# wine_up [PREFIX | default]: a Wine prefix booted by the test suite's own
# fixture, with one server kept up until the check ends (check_cleanup),
# since a server that is going away as the next program starts fails that
# program: PREFIX; or Wine's default one, with WINEPREFIX unset, as a
# newcomer has it; or, given nothing, the one that a check which runs this
# one has booted and exported as WINEPREFIX, or else a new one in $work.
wine_up() {
  local prefix
  export WINEDEBUG=-all
  # The server keeps the registry until it ends, so a booted prefix is
  # known by its drive, which wineboot makes at once.
  if [ $# -eq 0 ] && [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/drive_c/windows" ]; then
    echo "the Wine prefix $WINEPREFIX, booted already"
    return
  fi
  if [ "${1:-}" = default ]; then unset WINEPREFIX; else export WINEPREFIX=${1:-$work/wine}; fi
  prefix=${WINEPREFIX:-$HOME/.wine}
  wine_booted=$prefix
  # Wine's services outlive what started them, and one that was still
  # starting as its server ended outlives the server, too: they are kept in
  # a cgroup that check_cleanup ends.
  wine_group=$(cgroup_make)
  in_cgroup "$wine_group" "$lib_root/tests/wine_prefix.sh" start "$work/wine.log" "$(command -v wineserver)" "$(command -v wineboot)" ||
    fail "the Wine prefix $prefix did not boot"
  test -d "$prefix/drive_c/windows" || fail "the Wine prefix $prefix was not booted"
}

# keep_file FILE: FILE, which a check must change for a while, put back
# byte for byte (or removed, if it was not there) as the check ends.
keep_file() {
  local copy
  copy=$work/kept-${#kept_files[@]}
  if [ -e "$1" ]; then cp -a "$1" "$copy"; else copy=-; fi
  kept_files+=("$1" "$copy")
}

# deb_files DEB: the files that DEB holds, not its folders, one a line as
# "TYPE PATH", TYPE being ls's first letter; deb_files_want: what every
# numecho .deb holds.
deb_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print substr($1, 1, 1), $6 }' | LC_ALL=C sort -k2
}
deb_files_want() {
  printf '%s\n' '- /usr/bin/numecho' '- /usr/share/doc/numecho/README.md.gz' '- /usr/share/doc/numecho/changelog.Debian.gz' \
    '- /usr/share/doc/numecho/changelog.gz' '- /usr/share/doc/numecho/copyright' 'l /usr/share/doc/numecho/docs/changelog.gz' '- /usr/share/doc/numecho/docs/install.md.gz' \
    '- /usr/share/lintian/overrides/numecho' '- /usr/share/man/man1/numecho.1.gz'
}
# doc_links LABEL DIR: every link of the Markdown documents under DIR,
# gzipped or not, to a file beside them leads to one, gzipped or not, as a
# package installs them, but for the maintainers' docs, which the packages
# leave to the source (docs/packaging.md says why): the documents read
# there must not send the reader to a file that is not there.
source_docs='docs/HACKING.md docs/packaging.md docs/releasing.md bench/README.md'
doc_links() {
  local doc target links broken=()
  while IFS= read -r doc; do
    links=$(zcat -f "$doc" | grep -oE '\]\([^)#: ]+' | sed 's/^](//' | LC_ALL=C sort -u) || true
    while IFS= read -r target; do
      [ -n "$target" ] || continue
      [[ " $source_docs " != *" $(realpath -m --relative-to="$2" "$(dirname "$doc")/$target") "* ]] || continue
      [ -e "$(dirname "$doc")/$target" ] || [ -e "$(dirname "$doc")/$target.gz" ] || broken+=("${doc#"$2"/} links $target")
    done <<<"$links"
  done < <(find "$2" -name '*.md' -o -name '*.md.gz')
  [ ${#broken[@]} -eq 0 ] || fail "$1: a link leads to no file: ${broken[*]}"
}
# rpm_files RPM: the files and folders that RPM holds, one a line as "MARK
# PATH": MARK d for %doc, l for %license, - for neither; a folder's PATH
# ends in /.  rpm's build-id links are left out, and so is what Debian's
# rpm and an RPM distribution's choose otherwise: the documents' folders
# named with the version or not, manual pages compressed or not.
# rpm_files_want: what every numecho RPM holds.
rpm_files() {
  rpm -qp --qf '[%{FILEMODES:perms}|%{FILEFLAGS:fflags}|%{FILENAMES}\n]' "$1" |
    awk -F'|' '$3 !~ "^/usr/lib/[.]build-id" { print ($2 == "" ? "-" : $2), $3 ($1 ~ /^d/ ? "/" : "") }' |
    sed -E 's,^(. /usr/share/(doc|licenses)/numecho)-[0-9.]+/,\1/,; s,(/man1/numecho\.1)$,\1.gz,' | LC_ALL=C sort -k2
}
rpm_files_want() {
  printf '%s\n' '- /usr/bin/numecho' '- /usr/share/doc/numecho/' 'd /usr/share/doc/numecho/README.md' \
    '- /usr/share/doc/numecho/docs/' 'd /usr/share/doc/numecho/docs/changelog' 'd /usr/share/doc/numecho/docs/install.md' \
    '- /usr/share/licenses/numecho/' 'l /usr/share/licenses/numecho/LICENSE' 'd /usr/share/man/man1/numecho.1.gz'
}
# holds_files LABEL WANT GOT: the two lists, as files, the same; the
# difference is shown otherwise.
holds_files() {
  diff -u --label wanted --label found "$2" "$3" >&2 || fail "$1 does not hold exactly the files that a numecho package holds"
}

# --- named, timed proofs -----------------------------------------------
# The checks' proofs are items of release/runner.sh: proof is an item, and
# the rest its other names.
. "$lib_root/release/runner.sh"
proof() { item "$@" && item_wait "$1"; }
proof_start() { item "$@"; }
proof_wait() { item_wait "$@"; }
proofs_wait_all() { items_wait_all; }
proofs_end() { items_end; }
# How many proofs run side by side, unless a check says otherwise.
item_jobs=${NUMECHO_PROOF_JOBS:-2}
# target_proof LABEL COLUMN COMMAND...: COMMAND started as the proof
# "LABEL VALUE", VALUE being the row's COLUMN; for each_target, whose
# target it sees.
target_proof() {
  local proof_label="$1 ${target[$2]}"
  shift 2
  proof_start "$proof_label" -- "$@"
}

# shellcheck disable=SC2034 # out, root, version, deb_version and name are for the check that calls it
# check_setup OUT: what each release check starts with: OUT, the versions
# and the release's names, a work folder, and a way out that leaves the
# machine as it was: servers stopped, a Wine server that the check started
# stopped, and every file kept by keep_file put back.
check_setup() {
  [ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
  [ -d "$1" ] || fail "$1 is not a folder"
  out=$(cd "$1" && pwd)
  root=$lib_root
  version=$(release_version)
  deb_version=$(deb_version)
  # The RPMs' revision is the .debs': packaging/revision's.
  revision=${deb_version##*-}
  name=numecho-$version
  work=$(mktemp -d)
  served_by=() kept_files=() wine_booted='' wine_group=''
  trap check_cleanup EXIT
  # Stopped by a signal, it still leaves the machine as it was.
  items_trap_signals
  cp "$zero_run" "$work/want"
  zero_run_crlf >"$work/want-crlf"
}
check_cleanup() {
  local status=$? i
  # A proof still running writes into $work: it is stopped first.
  if [ ${#item_running[@]} -gt 0 ]; then
    items_stop
    items_count
  fi
  items_logs_kept
  [ ${#served_by[@]} -eq 0 ] || kill "${served_by[@]}" 2>/dev/null || true
  [ -z "$wine_booted" ] || WINEPREFIX=$wine_booted "$lib_root/tests/wine_prefix.sh" stop "$work/wine.log" \
    "$(command -v wineserver)" "$(command -v wineboot)" || true
  # In a subshell, so that a cgroup that would not end fails the check
  # and still lets the rest of this be undone.
  [ -z "$wine_group" ] || (cgroup_end "$wine_group") || status=1
  for ((i = 0; i < ${#kept_files[@]}; i += 2)); do
    if [ "${kept_files[i + 1]}" = - ]; then rm -f "${kept_files[i]}"; else cp -a "${kept_files[i + 1]}" "${kept_files[i]}"; fi
  done
  rm -rf "$work"
  exit "$status"
}
