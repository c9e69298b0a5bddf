#!/usr/bin/env bash
# The gate's stages that are shell by nature: what a user or a publisher
# would type, and the release, which the builders make.  Each is a
# function, run alone by a test of checks/ in its own scope:
#
#   checks/stages.sh FUNCTION [ARGUMENT...]
#
# A step says what comes next on a line of its own; a check that fails
# says why (fail, release/lib.sh) and ends with status 1.
cd "$(dirname "$0")/.."
. release/lib.sh

step() { printf '\n==> %s\n' "$*"; }

# is_file FILE PATTERN: what file(1) says of FILE matches the extended
# regular expression PATTERN; it fails saying what FILE is, otherwise.
is_file() {
  local said
  said=$(file -b "$1")
  [[ "$said" =~ $2 ]] || fail "$1 is not [$2]: $said"
}

stage_readme() {
  step "The README's quick start: the program alone, built and started on a 0"
  # The item's own TMPDIR, removed as it ends, holds what runs_a_zero keeps.
  local command start work
  work=$(mktemp -d)
  start=$(tools/doc_block.sh README.md 'Build the program alone and start it')
  [[ "$start" == "cmake -S . -B build && "*"--target numecho && ./build/numecho" ]] || fail "the README's start command does not build the program alone and start it: $start"
  printf '%s\n' "$start"
  runs_a_zero "the README's start command" "$zero_run" bash -c "set -euo pipefail; { $start; } | tail -n 5"
  step "The README's test command: the default build and the whole test suite"
  command=$(tools/doc_block.sh README.md 'Build and run the whole test suite')
  [[ "$command" == "cmake -S . -B build && "*"ctest "* ]] || fail "the README's test command is not a build and a ctest run: $command"
  printf '%s\n' "$command"
  bash -c "set -euo pipefail; $command" </dev/null
  test ! -e build/bench/numecho_floor || fail "a plain build compiled the benchmark"
  is_file build/numecho 'ELF 64-bit LSB pie executable, x86-64.*static-pie linked'
}

stage_plain() {
  step "A build with nothing but CMake and a compiler; the version reaches the manual page"
  local plain
  plain=$(mktemp -d)
  git clone -q . "$plain/src"
  sed -i '1s/^numecho ([0-9.]*)/numecho (9.8.7)/' "$plain/src/docs/changelog"
  cmake -S "$plain/src" -B "$plain/b" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -Wno-dev >"$plain/configure.log"
  grep 'GoogleTest not found' "$plain/configure.log" || fail "configure did not say that GoogleTest was not found"
  cmake --build "$plain/b" -j4
  test -x "$plain/b/numecho" || fail "no program was built"
  { test ! -e "$plain/b/tests/numecho_tests" && test ! -e "$plain/b/bench"; } || fail "the tests or the benchmark were built"
  grep -qF '"numecho 9.8.7"' "$plain/b/numecho.1" || fail "the changelog's version did not reach the manual page"
  step "Without GoogleTest, the README's test command runs the huge-input check alone, and passes"
  suite_without_gtest "$plain/b" 'ctest runs the huge-input check alone' 0 '100% tests passed, 0 tests failed out of 1'
  step "Without GoogleTest and GNU time, no test is registered, and configure and ctest say so"
  suite_without_gtest "$plain/no-time" 'registering no test' 8 'No tests were found!!!' -DNUMECHO_TIME="$plain/no-such-time"
}
# suite_without_gtest BUILD SAID STATUS SHOWN [OPTION...]: BUILD configured
# without GoogleTest, with OPTIONs, says SAID; the README's ctest line on it
# exits with STATUS and prints SHOWN.
suite_without_gtest() {
  local build=$1 said=$2 want=$3 shown=$4 configured ran status=0 suite
  shift 4
  configured=$(cmake -S "$(dirname "$build")/src" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -Wno-dev "$@")
  [[ "$configured" == *"$said"* ]] || { printf '%s\n' "$configured"; fail "configure did not say: $said"; }
  cmake --build "$build" -j4 >/dev/null
  suite=$(tools/doc_block.sh README.md 'Build and run the whole test suite')
  suite=${suite##*&& }
  [[ "$suite" == "ctest --test-dir build "* ]] || fail "the README's test command does not end in its ctest line: $suite"
  ran=$(cd "$(dirname "$build")" && bash -c "${suite/--test-dir build/--test-dir $build}" 2>&1) || status=$?
  printf '%s\n' "$ran" | tail -n 3
  { [ "$status" -eq "$want" ] && [[ "$ran" == *"$shown"* ]]; } || fail "ctest without GoogleTest: status $status, not $want, or no [$shown]"
}

stage_windows() {
  step "Windows: the block of docs/HACKING.md as written, in a new prefix whose folder does not exist yet"
  # No Wine server runs and nothing makes the prefix's folder: the suite
  # boots the one and keeps the other up itself, as it must for a newcomer.
  local windows home group status
  windows=$(tools/doc_block.sh docs/HACKING.md 'The Windows build, and the suite on it through Wine')
  # shellcheck disable=SC2016 # the block's own text, not an expansion
  grep -q '^export WINEPREFIX=$(mktemp -d)/wine' <<<"$windows" || fail "HACKING's Windows block makes no new prefix"
  printf '%s\n' "$windows"
  # Wine's services outlive the suite that started them: they end with a
  # cgroup that the block runs in.
  group=$(cgroup_make)
  status=0
  in_cgroup "$group" in_own_run_user bash -c "set -euo pipefail; trap 'wineserver -k 2>/dev/null || true' EXIT; $windows" </dev/null || status=$?
  cgroup_end "$group"
  [ "$status" -eq 0 ] || fail "HACKING's Windows block: status $status"
  is_file build-mingw/numecho.exe 'PE32\+ executable \(console\) x86-64'

  step "Windows: the default prefix, in a HOME that has no .wine yet"
  home=$(mktemp -d)
  # shellcheck disable=SC2016 # expanded in the namespace's shell
  in_own_run_user bash -c '. release/lib.sh
    export HOME=$1 work=$1
    kept_files=() served_by=() wine_booted= wine_group=
    trap check_cleanup EXIT
    wine_up default
    zero_run_crlf >"$HOME/want"
    runs_a_zero "numecho.exe in the default prefix" "$HOME/want" wine build-mingw/numecho.exe' default-prefix "$home" </dev/null
  echo "the suite's fixture booted \$HOME/.wine and numecho.exe ran in it"
}
# in_own_run_user COMMAND...: COMMAND in a mount namespace of its own with
# a fresh tmpfs on /run/user, where there is one: Wine keeps each server's
# folder in /run/user/UID, where that exists, and the folder outlives the
# server.  It is made there at once, as release/check.sh makes it, so that
# Wine looks in one place for the whole stage.
in_own_run_user() {
  # shellcheck disable=SC2016 # expanded in the namespace's shell
  unshare --mount --propagation private -- bash -c 'if [ -d /run/user ]; then mount -n -t tmpfs -o mode=755 tmpfs /run/user && mkdir -m 700 "/run/user/$(id -u)"; fi; exec "$@"' in-own-run-user "$@"
}

# cross_target: each_target's row of packaging/targets, other than this
# machine's own, cross-compiled, then the suite: natively where this
# machine runs the target's binaries, through qemu-user elsewhere.  The
# harness runs on the host there; compiled for the target's own CPU, it
# checks that the numbers that packaging/targets gives for that CPU's
# system calls are the CPU's own.  The release builds from the committed
# tree alone, so a toolchain file that git does not track fails here, not
# there.
cross_target() {
  local preset=${target[preset]} triple=${target[triple]} emulator=${target[emulator]} static=${target[static]} machine=${target[machine]} kind defines
  [ "$preset" != default ] || return 0
  step "Linux on $preset: cross-compiled, then the suite"
  # Configured afresh: a cross build's toolchain is fixed when its folder
  # is first configured, and a folder made with an earlier one would keep it.
  cmake --preset "$preset" --fresh >/dev/null
  read_tracked "build-$preset"
  cmake --build --preset "$preset"
  kind="pie executable, $machine.*static-pie linked"
  [ "$static" = static-pie ] || kind="executable, $machine.*statically linked"
  is_file "build-$preset/numecho" "$kind"
  # With the definitions that the build gives the program, 64-bit file
  # offsets among them, without which the harness refuses to compile.
  defines=$(sed -n 's/^CXX_DEFINES = //p' "build-$preset/CMakeFiles/numecho.dir/flags.make")
  [[ "$defines" == *-D_FILE_OFFSET_BITS=64* ]] || fail "build-$preset compiles the program without 64-bit file offsets: $defines"
  read -r -a defines <<<"$defines"
  "$triple-g++" -std=c++17 -fsyntax-only "${defines[@]}" -DNUMECHO_PATH='"numecho"' -I "build-$preset/targets" tests/process.cpp
  if [ "$emulator" != - ]; then
    cmake --preset "$preset-tests" --fresh >/dev/null
    cmake --build --preset "$preset-tests"
  else
    is_file "build-$preset/tests/numecho_tests" "executable, $machine"
  fi
  ctest --preset "$preset" </dev/null
}
# stage_cross NAME: cross_target for the row of packaging/targets that
# is NAME; a name that no row has fails, rather than checking nothing.
stage_cross() {
  local want=$1 found=0
  cross_one() { [ "${target[name]}" != "$want" ] || { cross_target; found=1; }; }
  each_target name cross_one
  [ "$found" -eq 1 ] || fail "packaging/targets has no row named $want"
}
# read_tracked BUILD: every file of the checkout that configuring BUILD
# read, its toolchain file among them, as CMake lists them for the build
# to configure again when one changes, is tracked by git.
read_tracked() {
  local listed file files=() untracked=()
  listed=$(sed -n '/^set(CMAKE_MAKEFILE_DEPENDS$/,/^ *)$/s/^ *"\(.*\)"$/\1/p' "$1/CMakeFiles/Makefile.cmake")
  while IFS= read -r file; do
    [[ "$file" == /* ]] || file=$1/$file
    file=$(realpath -m "$file")
    # The build's own files, and those outside the checkout, are not the tree's.
    if [[ "$file" != "$PWD/"* ]] || [[ "$file" == "$PWD/$1/"* ]]; then continue; fi
    files+=("${file#"$PWD/"}")
  done <<<"$listed"
  [ ${#files[@]} -gt 0 ] || fail "$1: CMake lists no file of the checkout that configuring it read"
  for file in "${files[@]}"; do
    git ls-files --error-unmatch -- "$file" >/dev/null 2>&1 || untracked+=("$file")
  done
  [ ${#untracked[@]} -eq 0 ] ||
    fail "$1 was configured from ${untracked[*]}, which git does not track: a release, made from the committed tree, would not have it"
  echo "$1: configured from ${#files[@]} files of the checkout, each tracked by git"
}

# default_build: the README's build in build/, quietly, each step on a line
# of its own, so that errexit stops at a configure that failed rather than
# a check going on with an earlier build.
default_build() {
  cmake -S . -B build >/dev/null
  cmake --build build -j4 >/dev/null
}

stage_man() {
  step "Man page"
  local page
  default_build
  man --warnings -l build/numecho.1 2>build/man-warnings.log >/dev/null
  if [ -s build/man-warnings.log ]; then cat build/man-warnings.log; fail "man warns about the manual page"; fi
  # Every message in DIAGNOSTICS, and every other line, fits an 80-column
  # terminal.
  page=$(MANWIDTH=80 man -l build/numecho.1 2>/dev/null)
  if awk 'length > 80 { print; bad = 1 } END { exit !bad }' <<<"$page"; then
    fail "man: the lines above are wider than 80 columns"
  fi
  grep -qx ' *numecho: out of range: enter a whole number from -2147483648 to 2147483647' <<<"$page" ||
    fail "the manual page does not show the out-of-range message on a line of its own"
  echo "man: no warnings, and nothing wider than 80 columns"
}

stage_install() {
  step "Install"
  local prefix work
  default_build
  prefix=$(mktemp -d)
  work=$(mktemp -d)
  cmake --install build --prefix "$prefix" --strip
  for f in bin/numecho share/man/man1/numecho.1 share/doc/numecho/copyright share/doc/numecho/changelog; do
    test -e "$prefix/$f" || fail "the install has no $f"
  done
  runs_a_zero "the installed numecho" "$zero_run" "$prefix/bin/numecho"
}

# The release: stage_release_made FOLDER makes it once for the run, as a
# publisher of the check's own, with a throwaway key older than the
# release, as a publisher's key must be: FOLDER/one, FOLDER/next (a later
# version's image), the fresh roots in FOLDER/roots, and the publisher's
# settings in FOLDER/publisher.env.  Each other stage of the release takes
# FOLDER as that one left it.
stage_release_made() {
  step "Release: a publisher of the check's own, with a throwaway key older than the release, as a publisher's key must be"
  local folder=$1 released setting_name value port
  local -A ports=()
  mkdir -p "$folder"
  # The fresh Debian systems of the release's checks and the .debs' build
  # root are made in the background from the start, since they need the
  # archive more than the processors: a root that is not ready when the
  # release needs it is waited for, and one that failed to be made is made
  # again there, its failure said.
  NUMECHO_ROOTS=$folder/roots
  mkdir -p "$NUMECHO_ROOTS"
  export NUMECHO_ROOTS
  (work=$NUMECHO_ROOTS && . release/roots.sh && make_every_root) </dev/null >"$NUMECHO_ROOTS/make.log" 2>&1 &
  roots_maker=$!
  # A publisher's settings, each set, as a publisher sets them: no
  # placeholder may reach a published file.  Each is packaging/settings'
  # CI value, but the key, made below.  Servers on 127.0.0.1, which the
  # checks start, stand in for the release address and the registry; each
  # {NAME} in a value is a port that is free now, one for each NAME, held
  # while the release is made, so that nothing else on the machine
  # answers in a server's place.
  NUMECHO_PORTS=$(mktemp -d)
  export NUMECHO_PORTS
  load_settings
  for setting_name in "${setting_names[@]}"; do
    value=${setting_ci[$setting_name]}
    [ "$value" != - ] || continue
    while [[ "$value" =~ \{([A-Za-z_]+)\} ]]; do
      # A port held is bound, so no two holds are the same port.
      [ -n "${ports[${BASH_REMATCH[1]}]:-}" ] || ports[${BASH_REMATCH[1]}]=$(hold_port)
      value=${value//"{${BASH_REMATCH[1]}}"/${ports[${BASH_REMATCH[1]}]}}
    done
    export "$setting_name=$value"
    echo "$setting_name=$value"
  done
  # The key's home is at a short path, since its agent's sockets lie in it
  # where /run/user/UID is missing; the stages that sign with it later
  # each copy it.
  export GNUPGHOME
  GNUPGHOME=$(mktemp -d)
  chmod 700 "$GNUPGHOME"
  agent_ends_with_stage
  released=$(release_time)
  gpg --batch --quiet --faked-system-time "$((released - 86400))!" --passphrase '' --pinentry-mode loopback \
    --quick-gen-key "$NUMECHO_MAINTAINER" ed25519 sign 10y 2>/dev/null
  NUMECHO_SIGNING_KEY=$(key_fingerprint)
  export NUMECHO_SIGNING_KEY
  echo "key $NUMECHO_SIGNING_KEY"
  cp -a "$GNUPGHOME" "$folder/gnupg"
  # As export lines, which a function that sources them keeps global.
  export -p | sed -n -E 's/^declare -x (NUMECHO_(SIGNING_KEY|MAINTAINER|HOMEPAGE|REPO_URL|REGISTRY|GIT_URL|VCS_BROWSER|BUG_URL|ROOTS)=)/export \1/p' >"$folder/publisher.env"
  printf 'export GNUPGHOME=%q\n' "$folder/gnupg" >>"$folder/publisher.env"

  step "Release: every artifact, signed"
  started=$SECONDS
  release/run.sh "$folder/one" </dev/null
  echo "release/run.sh: $((SECONDS - started)) s"
  ls -l "$folder/one"

  step "Release: the image of a later version, to publish after this one"
  next_release "$folder"
  # The roots that the release did not need are its checks'.
  wait "$roots_maker" || { cat "$NUMECHO_ROOTS/make.log"; fail "the fresh roots could not be made"; }
  # The ports go with the stage: the checks' servers take them.
  for port in "${ports[@]}"; do let_port_go "$port"; done
}

# agent_ends_with_stage: the key's agent ends with the stage; the folder
# of its sockets is in the stage's own /run/user (see the end of this
# file).
agent_ends_with_stage() {
  trap 'gpgconf --kill gpg-agent 2>/dev/null || true' EXIT
}

# publisher FOLDER: the publisher's settings of the release in FOLDER, with
# a copy of its key's home of the stage's own, so that no two stages share
# an agent.
publisher() {
  set -a
  # shellcheck source=/dev/null # written by stage_release_made
  . "$1/publisher.env"
  set +a
  local home
  home=$(mktemp -d)
  cp -a "$GNUPGHOME/." "$home/"
  rm -f "$home"/S.* "$home"/*.lock
  export GNUPGHOME=$home
  agent_ends_with_stage
}

stage_release_again() {
  step "Release: the same bytes from a clone elsewhere, at umask 002, three days on"
  # The same bytes, signatures included, are the proof that nothing came
  # from the folder, the umask or the clock.  The clone is reached through
  # a symbolic link, as a checkout often is.
  local release=$1 again run archive
  publisher "$release"
  again=$(mktemp -d)
  git clone -q . "$again/clone/elsewhere"
  ln -s clone/elsewhere "$again/link"
  (cd "$again/link" && umask 002 && exec faketime -f '+3d' release/run.sh "$again/two") </dev/null
  diff -r "$release/one" "$again/two" || fail "the two runs did not give the same files"
  for run in "$release/one" "$again/two"; do
    archive=$run/numecho-$(release_version)-oci.tar
    echo "$(basename "$run"): $(basename "$archive") $(sha256sum <"$archive" | cut -d' ' -f1), the image index $(tar -xOf "$archive" index.json | python3 -c 'import json, sys; print(json.load(sys.stdin)["manifests"][0]["digest"])')"
  done
  echo "the two runs gave the same files, signatures included"
}

stage_release_unsigned() {
  step "Release: without a key, unsigned, and saying so in one line"
  # It is also the second revision of the same release, as a fix to the
  # packaging alone would be: from a clone whose packaging/revision says 2.
  local release=$1 here signed rpm signature
  publisher "$release"
  here=$(mktemp -d)
  ln -s "$release/one" "$here/one"
  git clone -q . "$here/revision-two"
  sed -i 's/^1$/2/' "$here/revision-two/packaging/revision"
  git -C "$here/revision-two" -c user.name=CI -c user.email=ci@localhost commit -qam 'The packages of revision 2'
  (cd "$here/revision-two" && unset NUMECHO_SIGNING_KEY && exec release/run.sh "$here/unsigned") </dev/null >/dev/null 2>"$here/unsigned.log" ||
    { cat "$here/unsigned.log"; fail "the unsigned release failed"; }
  cat "$here/unsigned.log"
  [ "$(grep -c 'the release is unsigned' "$here/unsigned.log")" -eq 1 ] || fail "the unsigned release did not say so once"
  signed=$(cd "$here/unsigned" && find . -name '*.asc' -o -name InRelease -o -name Release.gpg -o -name '*keyring*' -o -name 'RPM-GPG-KEY-*' -o -path './image/*')
  [ -z "$signed" ] || fail "the unsigned release holds $signed"
  for rpm in "$here"/unsigned/*.rpm; do
    signature=$(rpm -qp --qf '%{SIGPGP:pgpsig}%{RSAHEADER:pgpsig}%{DSAHEADER:pgpsig}\n' "$rpm")
    [ "$signature" = '(none)(none)(none)' ] || fail "$rpm is signed in an unsigned release"
  done
  echo "no signature, signed package, key or signed index in it"
  revision_two "$here"
}

stage_release_refused() {
  step "Release: refused into a folder that is not empty, which is left as it was"
  # Whatever lies in OUT would be published and summed with the release.
  local release=$1 stale before status=0
  publisher "$release"
  stale=$(mktemp -d)
  cp "$release/one/numecho_"*_amd64.deb "$stale/numecho_0.9_amd64.deb"
  before=$(ls -l --time-style=+%s.%N "$stale")
  release/run.sh "$stale" </dev/null >/dev/null 2>"$stale.log" || status=$?
  cat "$stale.log"
  [ "$status" -eq 1 ] || fail "release/run.sh into a folder that is not empty: status $status, not 1"
  grep -qF 'is not an empty folder' "$stale.log" || fail "release/run.sh did not say why it refused"
  [ "$(ls -l --time-style=+%s.%N "$stale")" = "$before" ] || fail "release/run.sh touched the folder it refused"
  echo "refused with status 1, and the folder is as it was"
}

# stage_release_check FOLDER SCRIPT [ARGUMENT...]: release/SCRIPT on the
# release in FOLDER, with the later version's image beside it.
stage_release_check() {
  local release=$1 script=$2
  shift 2
  step "Release: release/$script $*"
  publisher "$release"
  NUMECHO_NEXT_RELEASE=$release/next/numecho "release/$script" "$@" "$release/one" </dev/null
}

# next_release RELEASE: RELEASE/next/numecho, a clone whose changelog's
# top entry is the next version, an hour on, and beside it, in
# numecho-release, that version's image and its signatures, made by
# release/image.sh as release/run.sh makes them, with the same key and
# settings, from the first release's static binaries, repacked under the
# next version's names: check-image.sh publishes it and pushes it after
# the first, as HACKING says, and pulls both.  The image alone, since
# the rest of a release would take minutes and prove nothing new here.
next_release() {
  local release=$1 version next
  version=$(release_version)
  next=${version%.*}.$((${version##*.} + 1))
  git clone -q . "$release/next/numecho"
  {
    printf 'numecho (%s) unstable; urgency=medium\n\n  * The release after %s, which CI publishes after it.\n\n -- %s  %s\n\n' \
      "$next" "$version" "$NUMECHO_MAINTAINER" "$(date -u -R -d "@$(($(release_time) + 3600))")"
    cat docs/changelog
  } >"$release/next/numecho/docs/changelog"
  git -C "$release/next/numecho" -c user.name=CI -c user.email=ci@localhost commit -qam "numecho $next"
  mkdir -p "$release/next/numecho-release" "$release/next/stage"
  # shellcheck disable=SC2030,SC2031 # the release's names, in a subshell of their own
  (
    first=$version lib_root=$release/next/numecho root=$lib_root out=$release/next/numecho-release
    version=$next name=numecho-$next key=$NUMECHO_SIGNING_KEY homepage=$NUMECHO_HOMEPAGE maintainer=$NUMECHO_MAINTAINER git_url=$NUMECHO_GIT_URL
    repo_url=${NUMECHO_REPO_URL%/} registry=$NUMECHO_REGISTRY commit=$(git -C "$root" rev-parse HEAD)
    SOURCE_DATE_EPOCH=$(release_time)
    export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
    work=$release/next/work src=$release/next/work/numecho
    mkdir -p "$src"
    git -C "$root" archive HEAD | tar -xf - -C "$src"
    repack() { # the first release's tarball of each_target's row, under the next version's name
      local arch=${target[name]}
      tar -xzf "$release/one/numecho-$first-linux-$arch.tar.gz" -C "$release/next/stage"
      mv "$release/next/stage/numecho-$first-linux-$arch" "$release/next/stage/$name-linux-$arch"
      tar --sort=name --owner=0 --group=0 --numeric-owner -C "$release/next/stage" -czf "$out/$name-linux-$arch.tar.gz" "$name-linux-$arch"
    }
    each_target image repack
    . "$root/release/image.sh"
    image_make
  )
  echo "numecho $next: $(cd "$release/next/numecho-release" && ls -d -- *-oci.tar image)"
}

# revision_two RELEASE: RELEASE/unsigned, made with packaging/revision at 2,
# names that revision in every package's file name, Version and changelog,
# and apt, in a fresh Debian 12, takes its .deb as an upgrade of the one of
# RELEASE/one, the first revision.
revision_two() {
  local release=$1 version one two arch rpm said changelog dir debs rpms
  version=$(release_version)
  one=$(deb_version)
  two=$version-2
  [ "$one" = "$version-1" ] || fail "the signed release's .debs are $one, not $version-1"
  # In an array first: a failure in a loop's word list goes unseen, and
  # the loop would then pass having looked at nothing.
  column_into debs deb
  column_into rpms rpm
  for arch in "${debs[@]}"; do
    [ -f "$release/unsigned/numecho_${two}_$arch.deb" ] || fail "the release of revision 2 has no numecho_${two}_$arch.deb"
    said=$(dpkg-deb -f "$release/unsigned/numecho_${two}_$arch.deb" Version)
    [ "$said" = "$two" ] || fail "numecho_${two}_$arch.deb says Version: $said"
  done
  for rpm in "${rpms[@]}"; do
    [ -f "$release/unsigned/numecho-$two.$rpm.rpm" ] || fail "the release of revision 2 has no numecho-$two.$rpm.rpm"
    said=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$release/unsigned/numecho-$two.$rpm.rpm")
    [ "$said" = "$two" ] || fail "numecho-$two.$rpm.rpm says $said"
  done
  dpkg-deb -x "$release/unsigned/numecho_${two}_amd64.deb" "$release/two-root"
  changelog=$(gzip -dc "$release/two-root/usr/share/doc/numecho/changelog.Debian.gz")
  [[ "${changelog%%$'\n'*}" == "numecho ($two) "* ]] || fail "the .deb's changelog begins ${changelog%%$'\n'*}"
  echo "revision 2: every .deb and RPM is $two, by its name, its Version and the changelog"
  (
    work=$release
    . release/roots.sh
    dir=$(new_root bookworm)
    cp "$release/one/numecho_${one}_amd64.deb" "$release/unsigned/numecho_${two}_amd64.deb" release/roots/upgrade-revision.sh "$dir/root/"
    in_root "$dir" '. /root/upgrade-revision.sh' "$one" "$two" || fail "apt did not upgrade $one to $two in a fresh bookworm"
    drop_root "$dir"
  )
  echo "apt upgraded numecho $one to $two in a fresh bookworm"
}


[ $# -gt 0 ] || { echo "usage: checks/stages.sh FUNCTION [ARGUMENT...]" >&2; exit 2; }
# GnuPG's agents and Wine's servers keep their sockets' folders in
# /run/user/UID, where that is there, and the folders outlive them: the
# release's stages run with a /run/user of their own.
if [[ "$1" == stage_release_* ]] && [ -z "${numecho_own_run_user:-}" ]; then
  export numecho_own_run_user=1
  status=0
  in_own_run_user "$0" "$@" || status=$?
  exit "$status"
fi
"$@"
