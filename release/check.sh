#!/usr/bin/env bash
# Checks every artifact that release/run.sh made in OUT: the checksums, and
# then each binary runs a 0 and gives the exact output, natively or through
# its emulator; the packages hold what they should, their binaries are
# hardened and ask for the C library they need, and lintian and rpmlint pass
# them; the signed channels work as users meet them (check-channels.sh),
# and so do the README's steps, the source's build and suite among them
# (check-readme.sh); a distribution can take the source tarball as it
# stands (check-sources.sh); the container image is pushed, pulled and
# run as the README says (check-image.sh).  One line for each proof, and
# a count.  With --alone, only the proofs of its own: the gate runs each
# other check as a test of its own.
#
#   release/check.sh [--alone] OUT

# Wine keeps its server's folder in /run/user/UID, and GnuPG its agents'
# sockets, each in a folder that outlives its agent; so the checks run in a
# mount namespace of their own with a fresh tmpfs on /run/user, and nothing
# there changes.  /run/user/UID is made there at once: Wine puts the
# folder in /tmp where that is missing, and a program that makes it later
# in the run would leave the next Wine command looking in the
# other place, where it starts a second server for the prefix, which then
# misses what the first one holds, and which nothing stops.
if [ -z "${numecho_check_namespace:-}" ]; then
  numecho_check_namespace=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
if [ -d /run/user ]; then
  mount -n -t tmpfs -o mode=755 tmpfs /run/user
  mkdir -m 700 "/run/user/$(id -u)"
fi
. "$(dirname "$0")/lib.sh"
alone=
if [ "${1:-}" = --alone ]; then
  alone=1
  shift
fi
check_setup "$@"

checksums() {
  (cd "$out" && sha256sum --check --strict --quiet SHA256SUMS)
  local listed present
  listed=$(awk '{print $2}' "$out/SHA256SUMS" | sort | tr '\n' ' ')
  present=$(cd "$out" && find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.asc -printf '%P\n' | sort | tr '\n' ' ')
  [ "$listed" = "$present" ] || fail "SHA256SUMS lists [$listed], OUT holds [$present]"
  echo "SHA256SUMS: $(wc -l <"$out/SHA256SUMS") files, every one OK, and no other file"
}
proof "checksums" -- checksums

no_git() {
  local files
  files=$(tar -tzf "$out/$name.tar.gz")
  [ -n "$files" ] || fail "$name.tar.gz lists nothing"
  if grep -E "^$name/\\.git(/|\$)" <<<"$files"; then fail "the source tarball holds .git"; fi
  echo "$name.tar.gz: $(wc -l <<<"$files") entries, no .git"
}
proof "source tarball without .git" -- no_git

proof "no placeholder in any published file" -- placeholder_scan "$out"

# debian_uploads: the Debian source package and the .changes and build
# records, as Debian's tools take them: the orig tarball is the source
# tarball, under its Debian name, with the same signature; the .dsc, each
# build record and each .changes are signed by the release key that apt
# trusts; and every file that a .dsc or .changes names lies beside it with
# the size and SHA-256 that it gives.
debian_uploads() {
  local keyring=$out/apt/numecho-archive-keyring.gpg file n=0 listed
  [ -f "$keyring" ] || fail "the release has no apt/numecho-archive-keyring.gpg to check its Debian files with"
  cmp -s "$out/$name.tar.gz" "$out/numecho_$version.orig.tar.gz" || fail "numecho_$version.orig.tar.gz is not $name.tar.gz"
  gpgv --keyring "$keyring" "$out/numecho_$version.orig.tar.gz.asc" "$out/numecho_$version.orig.tar.gz" 2>/dev/null ||
    fail "numecho_$version.orig.tar.gz.asc is not the release key's signature of it"
  for file in "$out"/numecho_*.dsc "$out"/numecho_*.buildinfo "$out"/numecho_*.changes; do
    gpgv --keyring "$keyring" "$file" 2>/dev/null || fail "$(basename "$file") is not signed by the release key"
    n=$((n + 1))
  done
  for file in "$out"/numecho_*.dsc "$out"/numecho_*.changes; do
    listed=$(awk '$1 == "Checksums-Sha256:" { on = 1; next } on && /^ / { print $3, $2, $1; next } { on = 0 }' "$file")
    [ -n "$listed" ] || fail "$(basename "$file") names no file"
    while read -r listed_name size sum; do
      [ -f "$out/$listed_name" ] || fail "$(basename "$file") names $listed_name, which the release does not hold"
      [ "$(stat -c %s "$out/$listed_name") $(sha256sum <"$out/$listed_name" | cut -d' ' -f1)" = "$size $sum" ] ||
        fail "$(basename "$file") names $listed_name with another size or sum"
    done <<<"$listed"
  done
  [ -f "$out/numecho_${deb_version}_source.changes" ] || fail "the release has no numecho_${deb_version}_source.changes"
  echo "$n signed by the release key (the .dsc, the build records, the .changes), every file that they name beside them, as named"
}
proof "the Debian source package, records and .changes, signed" -- debian_uploads

# hardened LABEL BINARY PIE: checksec finds a stack canary in BINARY and,
# where PIE is "pie", a PIE with full RELRO; where it is "fixed", a binary
# at a fixed address, as a static one must be where the C library has no
# start file for static-pie.  Its FORTIFY columns are nothing counted in a
# static binary, which has no dynamic symbols to count, and in a package's
# what packaging/targets gives for its target (fortify): the unchecked
# calls that the C++ runtime, linked in, and numecho's read(2) make.
# docs/packaging.md shows both, its lists written from the table by
# tools/targets.sh.
fortify_static='No 0 0'
hardened() {
  local label=$1 bin=$2 pie=$3 report relro canary is_pie fortify fortified fortifiable want
  report=$(checksec --output=csv --file="$bin")
  IFS=, read -r relro canary _ is_pie _ _ _ fortify fortified fortifiable _ <<<"$report"
  echo "  $label: $relro, $canary, $is_pie; FORTIFY $fortify, $fortified fortified, $fortifiable fortifiable"
  [ "$canary" = "Canary found" ] || fail "$label: no stack canary"
  want=$fortify_static
  [[ "$(file -b "$bin")" != *'dynamically linked'* ]] || want=${target[fortify]//,/ }
  [ "$fortify $fortified $fortifiable" = "$want" ] ||
    fail "$label: checksec's FORTIFY columns are not [$want], as packaging/targets says for ${target[name]}"
  case $pie in
  pie)
    [ "$is_pie" = "PIE enabled" ] || fail "$label: not a PIE, where it can be one"
    [ "$relro" = "Full RELRO" ] || fail "$label: a PIE with $relro"
    ;;
  fixed) [ "$is_pie" = "No PIE" ] || fail "$label: $is_pie, where the C library has no static-pie" ;;
  esac
}

# newest PREFIX FILE: the newest version among FILE's lines that name
# PREFIX followed by a version, such as GLIBC_2.34.
newest() { grep -o "$1[0-9][0-9.]*[0-9]" "$2" | sed "s/^$1//" | sort -V | tail -n 1; }

# check_static: what the Linux binary of each_target's row is, and how it
# is hardened, as packaging/targets says: static-pie wherever the C
# library ships its start file.
check_static() {
  local arch=${target[name]} triple=${target[triple]} emulator=${target[emulator]} static=${target[static]} machine=${target[machine]} tarball files bin linked pie dir
  tarball=$out/$name-linux-$arch.tar.gz
  dir=$work/static-$arch
  files=$(tar -tzf "$tarball" | sort | tr '\n' ' ')
  [ "$files" = "$name-linux-$arch/ $name-linux-$arch/LICENSE $name-linux-$arch/README.md $name-linux-$arch/changelog $name-linux-$arch/numecho $name-linux-$arch/numecho.1 " ] ||
    fail "$tarball: not the expected files: $files"
  mkdir -p "$dir"
  tar -xzf "$tarball" -C "$dir"
  bin=$dir/$name-linux-$arch/numecho
  linked=$(file -b "$bin")
  case $static in
  static-pie) pie=pie; [[ "$linked" == *"pie executable, $machine"*"static-pie linked"* ]] || fail "$bin is not a static-pie for $machine: $linked" ;;
  static) pie=fixed; [[ "$linked" == *"executable, $machine"*"statically linked"* ]] || fail "$bin is not static for $machine: $linked" ;;
  *) fail "packaging/targets: $arch is $static, neither static-pie nor static" ;;
  esac
  runs_a_zero "$name-linux-$arch" "$work/want" run_here "$triple" "$emulator" "$bin"
  hardened "$name-linux-$arch" "$bin" "$pie"
  # Its README names nothing that is not beside it.
  if grep -oE '(build|docs|bench)/[A-Za-z.-]+' "$dir/$name-linux-$arch/README.md"; then
    fail "$tarball: its README names files that it does not hold"
  fi
}
each_target name target_proof "static binary" name check_static

# glibc_needed BINARY LABEL: the newest glibc symbol version BINARY asks
# for, which must be 2.34 or older, with no request for packed relocations.
glibc_needed() {
  local bin=$1 label=$2 need symbols=$work/dynamic-symbols-${1//\//_}
  objdump -T "$bin" >"$symbols"
  if grep -q GLIBC_ABI_DT_RELR "$symbols"; then
    fail "$label: the binary asks for GLIBC_ABI_DT_RELR, glibc 2.36"
  fi
  need=$(newest GLIBC_ "$symbols")
  dpkg --compare-versions "$need" le 2.34 || fail "$label: the binary needs glibc $need, over 2.34"
  echo "$need"
}

# check_deb COLUMNS...: the package for one row's Debian architecture
# holds the binary, its manual page and documents, and has its build
# record beside it, which names it by its checksum; the binary runs a 0
# here, with the C library of that architecture (run_here), is a hardened
# PIE, and needs only what packaging/targets says (needed): the C library,
# its loader and libgcc_s, with no glibc symbol newer than 2.34.  Its Depends are dh_shlibdeps', from the
# build root's symbols files.  lintian reports no error and no warning.
check_deb() {
  local triple=${target[triple]} arch=${target[deb]} emulator=${target[emulator]} deb unpacked buildinfo bin needed need sum size
  deb=numecho_${deb_version}_$arch.deb
  unpacked=$work/deb-$arch
  buildinfo=$out/numecho_${deb_version}_$arch.buildinfo
  dpkg-deb --info "$out/$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
  deb_files "$out/$deb" >"$work/deb-files-$arch"
  holds_files "$deb" <(deb_files_want) "$work/deb-files-$arch"
  dpkg-deb -x "$out/$deb" "$unpacked"
  bin=$unpacked/usr/bin/numecho
  [ -f "$buildinfo" ] || fail "$deb has no $(basename "$buildinfo") beside it"
  sum=$(sha256sum "$out/$deb")
  size=$(stat -c %s "$out/$deb")
  grep -qxF " ${sum%% *} $size $deb" "$buildinfo" || fail "$(basename "$buildinfo") does not name $deb by its checksum and size"
  grep -qx "Architecture: $arch" "$buildinfo" || fail "$(basename "$buildinfo") is not for $arch"
  runs_a_zero "$deb" "$work/want" run_here "$triple" "$emulator" "$bin"
  [[ "$(file -b "$bin")" == *'dynamically linked'* ]] || fail "$deb: the binary is not dynamically linked"
  hardened "$deb" "$bin" pie
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | paste -sd,)
  [ "$needed" = "${target[needed]}" ] || fail "$deb: the binary needs $needed, where packaging/targets says ${target[needed]}"
  need=$(glibc_needed "$bin" "$deb")
  echo "  needs $needed, glibc $need at most"
  lintian --tag-display-limit 0 --fail-on error,warning "$out/$deb"
  echo "  lintian: no errors and no warnings"
  if [ "$arch" = amd64 ]; then
    size=$(stat -c %s "$bin")
    echo "  amd64 binary: $size bytes stripped"
    [ "$size" -le $((800 * 1024)) ] || fail "the amd64 package's binary is $size bytes, over 800 KiB"
  fi
}
each_target deb target_proof deb deb check_deb

# check_rpm COLUMNS...: the RPM of one row.  rpmlint, with an RPM
# distribution's settings, may report only that the package is not
# signed, or that it does not know the release's key, which is not in this
# machine's rpm database, and its false positive no-manual-page-for-binary:
# rpmlint 2.4.0 records the section, 1, where it looks for the page
# (docs/packaging.md shows where).
release_key=none
if [ -f "$out/rpm/RPM-GPG-KEY-numecho" ]; then
  release_key=$(key_fingerprint "$out/rpm/RPM-GPG-KEY-numecho")
  release_key=${release_key:32}
  release_key=${release_key,,}
fi
check_rpm() {
  local triple=${target[triple]} arch=${target[rpm]} emulator=${target[emulator]} rpm header prefixes dir lint bad bin need have requires
  rpm=$out/$name-$revision.$arch.rpm
  dir=$work/rpm-$arch
  mkdir -p "$dir"
  header=$(rpm -qp --qf '%{ARCH} %{LICENSE}' "$rpm")
  [ "$header" = "$arch MIT" ] || fail "$rpm: arch and licence $header"
  prefixes=$(rpm -qp --qf '%{PREFIXES}' "$rpm")
  [ "$prefixes" = '(none)' ] || fail "$rpm is relocatable: $prefixes"
  # The files of an RPM distribution's package: the licence as %license,
  # the README and the manual page as documents, and nothing of Debian's.
  rpm_files "$rpm" >"$dir/files"
  holds_files "$rpm" <(rpm_files_want) "$dir/files"
  # It exits non-zero on the missing signature, so its verdict is read from
  # what it says, once it has said that it checked the package.
  lint=$(rpmlint -c "$root/packaging/rpmlint.toml" "$rpm" 2>&1) || true
  printf '%s\n' "$lint"
  grep -q '^ *1 packages and 0 specfiles checked' <<<"$lint" || fail "rpmlint did not check $rpm"
  bad=$(grep -E '^numecho\.[a-z0-9_]+: [EW]: ' <<<"$lint" |
    grep -vE ": E: no-signature\$|: E: unknown-key $release_key\$|: W: no-manual-page-for-binary numecho\$") || true
  [ -z "$bad" ] || fail "rpmlint: more than the signature on $rpm: $bad"
  # Installed without documents, as container images install, the licence
  # stays.
  rpm --root "$dir/root" --initdb
  rpm --root "$dir/root" -i --nodeps --excludedocs --ignorearch --noscripts "$rpm"
  { test -f "$dir/root/usr/share/licenses/numecho/LICENSE" && test -x "$dir/root/usr/bin/numecho" &&
    test ! -e "$dir/root/usr/share/man/man1/numecho.1.gz"; } ||
    fail "$rpm: an install without documents is not the binary and the licence"
  echo "  installed without documents: the binary and the licence"
  bin=$dir/root/usr/bin/numecho
  runs_a_zero "$(basename "$rpm")" "$work/want" run_here "$triple" "$emulator" "$bin"
  hardened "$(basename "$rpm")" "$bin" pie
  # What the binary needs is what the package requires: its newest glibc
  # symbol version, 2.34 at most, libgcc_s and libstdc++, each once.
  need=$(glibc_needed "$bin" "$rpm")
  requires=$(rpm -qp --requires "$rpm")
  [ -z "$(sort <<<"$requires" | uniq -d)" ] || fail "$rpm requires something twice: $requires"
  grep '^libc\.so\.6(GLIBC_' <<<"$requires" >"$dir/libc-requires" || fail "$rpm requires no glibc version"
  have=$(newest GLIBC_ "$dir/libc-requires")
  [ "$have" = "$need" ] || fail "$rpm requires glibc $have, the binary needs $need"
  grep -q '^libgcc_s\.so\.1()' <<<"$requires" || fail "$rpm does not require libgcc_s.so.1"
  # The C++ runtime is the system's, as an RPM distribution links it.
  grep -q '^libstdc++\.so\.6()' <<<"$requires" || fail "$rpm does not require libstdc++.so.6"
  echo "  requires glibc $have, as the binary needs, libgcc_s.so.1 and libstdc++.so.6"
}
each_target rpm target_proof rpm rpm check_rpm

# check_srpm: the source RPM is numecho's at this version and revision, a
# source package, and holds exactly the release's source tarball, byte for
# byte, and the recipe that the tarball carries.  Its signature is
# check-channels.sh's, its placeholders placeholder_scan's.
check_srpm() {
  local srpm=$out/$name-$revision.src.rpm header files dir=$work/srpm
  [ -f "$srpm" ] || fail "$out holds no $(basename "$srpm")"
  header=$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{SOURCERPM} %{LICENSE}' "$srpm")
  [ "$header" = "numecho $version $revision (none) MIT" ] || fail "$(basename "$srpm"): name, version, release, source and licence: $header"
  files=$(rpm -qp --qf '[%{FILENAMES} ]' "$srpm")
  [ "$files" = "$name.tar.gz numecho.spec " ] || fail "$(basename "$srpm") holds $files"
  mkdir -p "$dir/tarball"
  (cd "$dir" && rpm2cpio "$srpm" | cpio -idm --quiet)
  cmp "$dir/$name.tar.gz" "$out/$name.tar.gz" || fail "$(basename "$srpm"): its tarball is not the release's"
  tar -xzf "$out/$name.tar.gz" -C "$dir/tarball" "$name/numecho.spec"
  cmp "$dir/numecho.spec" "$dir/tarball/$name/numecho.spec" || fail "$(basename "$srpm"): its recipe is not the tarball's"
  echo "  $(basename "$srpm"): numecho $version-$revision, the release's tarball and its numecho.spec"
}
proof_start "source RPM" -- check_srpm

# The Windows program, in a Wine prefix booted once, which
# check-channels.sh goes on to install the MSI in.
check_windows() {
  (cd "$work" && cmake -E tar xf "$out/$name-win64.zip")
  local files
  files=$(cd "$work/$name-win64" && find . -type f -printf '%P\n' | sort | tr '\n' ' ')
  [ "$files" = "LICENSE README.md changelog.txt numecho.exe " ] || fail "$name-win64.zip holds $files"
  runs_a_zero "$name-win64.zip" "$work/want-crlf" wine "$work/$name-win64/numecho.exe"
  # ASLR, with high entropy, and NX.
  objdump -p "$work/$name-win64/numecho.exe" >"$work/pe-headers"
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" "$work/pe-headers" || fail "numecho.exe lacks $flag"
  done
  echo "  numecho.exe: HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT"
  if grep -oE '(build|docs|bench)/[A-Za-z.-]+|numecho\.1' "$work/$name-win64/README.md"; then
    fail "$name-win64.zip: its README names files that it does not hold"
  fi
}
proofs_wait_all
wine_up
proof "windows zip" -- check_windows

# The checks of their own, each with its own proofs and count, side by
# side: the README's wait on Debian's archive and on dpkg, the sources' on
# the processors.
if [ -z "$alone" ]; then
  for script in check-channels check-readme check-sources; do
    proof_start "$script.sh" -- "$root/release/$script.sh" "$out"
  done
  # The image's check serves the release at its own address, as the
  # README's does, so it starts once that one has ended, whatever its verdict.
  proof_wait check-readme.sh
  proof_start check-image.sh -- "$root/release/check-image.sh" "$out"
fi

proofs_end
