#!/usr/bin/env bash
# Checks every artifact that release/run.sh made in OUT: the checksums, and
# then each binary runs a 0 and gives the exact output, natively or through
# its emulator; the packages hold what they should, their binaries are
# hardened and ask for the C library they need, and lintian and rpmlint pass
# them; the signed channels work as users meet them (check-channels.sh),
# and so do the README's steps (check-readme.sh); a distribution can take
# the source tarball as it stands (check-sources.sh);
# and the source builds and passes the test suite with no network.
#
#   release/check.sh OUT

. "$(dirname "$0")/lib.sh"
check_setup "$@"

echo "== checksums"
(cd "$out" && sha256sum --check --strict SHA256SUMS)
listed=$(awk '{print $2}' "$out/SHA256SUMS" | sort | tr '\n' ' ')
present=$(cd "$out" && find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.asc -printf '%P\n' | sort | tr '\n' ' ')
[ "$listed" = "$present" ] || fail "SHA256SUMS lists [$listed], OUT holds [$present]"

# hardened LABEL BINARY PIE: checksec finds a stack canary in BINARY and,
# where PIE is "pie", a PIE with full RELRO; where it is "fixed", a binary
# at a fixed address, as a static one must be where the C library has no
# start file for static-pie.  Its FORTIFY columns are what
# docs/packaging.md says they are: nothing counted in a static binary,
# which has no dynamic symbols to count, and in a package the fourteen
# unchecked calls that the C++ runtime, linked in, and numecho's read(2)
# make.
# fortify_row BINARY: the FORTIFY columns that docs/packaging.md's table
# gives for BINARY, as "No 0 14".
fortify_row() {
  local row
  row=$(grep -F "| $1 | \`" "$root/docs/packaging.md" | sed 's/^|[^|]*| *//; s/ *|$//; s/[`,]//g') || true
  [ -n "$row" ] || fail "docs/packaging.md gives no FORTIFY columns for $1"
  printf '%s\n' "$row"
}
fortify_static=$(fortify_row 'every static binary')
fortify_package=$(fortify_row "every Debian and RPM package's")
hardened() {
  local label=$1 bin=$2 pie=$3 report relro canary is_pie fortify fortified fortifiable want
  report=$(checksec --output=csv --file="$bin")
  IFS=, read -r relro canary _ is_pie _ _ _ fortify fortified fortifiable _ <<<"$report"
  echo "  $label: $relro, $canary, $is_pie; FORTIFY $fortify, $fortified fortified, $fortifiable fortifiable"
  [ "$canary" = "Canary found" ] || fail "$label: no stack canary"
  want=$fortify_static
  if file -b "$bin" | grep -q 'dynamically linked'; then want=$fortify_package; fi
  [ "$fortify $fortified $fortifiable" = "$want" ] ||
    fail "$label: checksec's FORTIFY columns are not [$want], as docs/packaging.md says"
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

echo "== static binaries"
# What each Linux binary is, and how it is hardened, as packaging/targets
# says: static-pie wherever the C library ships its start file.
while read -r arch _ triple _ _ emulator static machine; do
  tarball=$out/$name-linux-$arch.tar.gz
  files=$(tar -tzf "$tarball" | sort | tr '\n' ' ')
  [ "$files" = "$name-linux-$arch/ $name-linux-$arch/LICENSE $name-linux-$arch/README.md $name-linux-$arch/changelog $name-linux-$arch/numecho $name-linux-$arch/numecho.1 " ] ||
    fail "$tarball: not the expected files: $files"
  tar -xzf "$tarball" -C "$work"
  bin=$work/$name-linux-$arch/numecho
  linked=$(file -b "$bin")
  case $static in
  static-pie) pie=pie; [[ "$linked" == *"pie executable, $machine"*"static-pie linked"* ]] || fail "$bin is not a static-pie for $machine: $linked" ;;
  static) pie=fixed; [[ "$linked" == *"executable, $machine"*"statically linked"* ]] || fail "$bin is not static for $machine: $linked" ;;
  *) fail "packaging/targets: $arch is $static, neither static-pie nor static" ;;
  esac
  runs_a_zero "$name-linux-$arch" "$work/want" run_here "$triple" "$emulator" "$bin"
  hardened "$name-linux-$arch" "$bin" "$pie"
  # Its README names nothing that is not beside it.
  if grep -oE '(build|docs|bench)/[A-Za-z.-]+' "$work/$name-linux-$arch/README.md"; then
    fail "$tarball: its README names files that it does not hold"
  fi
done < <(targets)

# needs_at_most BINARY LABEL: the newest glibc symbol version BINARY asks
# for, which must be 2.34 or older, with no request for packed relocations.
glibc_needed() {
  local bin=$1 label=$2 need
  objdump -T "$bin" >"$work/dynamic-symbols"
  if grep -q GLIBC_ABI_DT_RELR "$work/dynamic-symbols"; then
    fail "$label: the binary asks for GLIBC_ABI_DT_RELR, glibc 2.36"
  fi
  need=$(newest GLIBC_ "$work/dynamic-symbols")
  dpkg --compare-versions "$need" le 2.34 || fail "$label: the binary needs glibc $need, over 2.34"
  echo "$need"
}

echo "== Debian packages"
# check_deb ARCH TRIPLE EMULATOR: the package for ARCH holds the binary,
# its manual page and documents, and has its build record beside it, which
# names it by its checksum; the binary runs a 0 here, with the C library of
# ARCH (run_here), is a hardened PIE, and needs only the C library, its
# loader and libgcc_s, with no glibc symbol newer than 2.34.  Its Depends
# are dh_shlibdeps', from the build root's symbols files.  lintian reports
# no error and no warning.
check_deb() {
  local arch=$1 triple=$2 emulator=$3 deb=numecho_${deb_version}_$1.deb unpacked=$work/deb-$1
  local buildinfo=$out/numecho_${deb_version}_$1.buildinfo
  dpkg-deb --info "$out/$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
  dpkg-deb -x "$out/$deb" "$unpacked"
  local bin=$unpacked/usr/bin/numecho
  for f in usr/share/man/man1/numecho.1.gz usr/share/doc/numecho/copyright usr/share/doc/numecho/changelog.gz \
    usr/share/doc/numecho/changelog.Debian.gz; do
    test -f "$unpacked/$f" || fail "$deb has no $f"
  done
  [ -f "$buildinfo" ] || fail "$deb has no $(basename "$buildinfo") beside it"
  grep -qx " $(sha256sum "$out/$deb" | cut -d' ' -f1) $(stat -c %s "$out/$deb") $deb" "$buildinfo" ||
    fail "$(basename "$buildinfo") does not name $deb by its checksum and size"
  grep -qx "Architecture: $arch" "$buildinfo" || fail "$(basename "$buildinfo") is not for $arch"
  runs_a_zero "$deb" "$work/want" run_here "$triple" "$emulator" "$bin"
  file "$bin" | grep -q 'dynamically linked'
  hardened "$deb" "$bin" pie
  local needed need
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [[ "$needed" =~ ^(ld-linux[-a-z0-9_.]*\.so\.[0-9]+\ )?libc\.so\.6\ (ld-linux[-a-z0-9_.]*\.so\.[0-9]+\ )?libgcc_s\.so\.1\ $ ]] ||
    fail "$deb: the binary needs $needed"
  need=$(glibc_needed "$bin" "$deb")
  echo "  needs $needed, glibc $need at most"
  lintian --tag-display-limit 0 --fail-on error,warning "$out/$deb"
  echo "  lintian: no errors and no warnings"
}
while read -r _ _ triple deb _ emulator _; do
  [ "$deb" != - ] || continue
  check_deb "$deb" "$triple" "$emulator"
  if [ "$deb" = amd64 ]; then
    size=$(stat -c %s "$work/deb-amd64/usr/bin/numecho")
    echo "  amd64 binary: $size bytes stripped"
    [ "$size" -le $((800 * 1024)) ] || fail "the amd64 package's binary is $size bytes, over 800 KiB"
  fi
done < <(targets)

echo "== RPM packages"
# rpmlint, with an RPM distribution's settings, may report only that the
# package is not signed, or that it does not know the release's key, which
# is not in this machine's rpm database, and its false positive
# no-manual-page-for-binary: rpmlint 2.4.0 records the section, 1, where it
# looks for the page (docs/packaging.md shows where).
release_key=none
if [ -f "$out/rpm/RPM-GPG-KEY-numecho" ]; then
  release_key=$(gpg --batch --with-colons --show-keys "$out/rpm/RPM-GPG-KEY-numecho" | awk -F: '/^fpr/ { print tolower(substr($10, 33)); exit }')
fi
while read -r _ _ triple _ arch emulator _; do
  [ "$arch" != - ] || continue
  rpm=$out/$name-1.$arch.rpm
  header=$(rpm -qp --qf '%{ARCH} %{LICENSE}' "$rpm")
  [ "$header" = "$arch MIT" ] || fail "$rpm: arch and licence $header"
  rpm -qp --qf '%{PREFIXES}' "$rpm" | grep -q none || fail "$rpm is relocatable"
  # The files of an RPM distribution's package: the licence as %license,
  # the README and the manual page as documents, and nothing of Debian's.
  rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" >"$work/rpm-files"
  printf '%s\n' ' /usr/bin/numecho' ' /usr/share/doc/numecho' 'd /usr/share/doc/numecho/README.md' \
    ' /usr/share/licenses/numecho' 'l /usr/share/licenses/numecho/LICENSE' \
    'd /usr/share/man/man1/numecho.1.gz' | cmp -s - "$work/rpm-files" ||
    { echo "$rpm holds, with its flags:" >&2; cat "$work/rpm-files" >&2; exit 1; }
  # It exits non-zero on the missing signature, so its verdict is read from
  # what it says, once it has said that it checked the package.
  rpmlint -c "$root/packaging/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1 || true
  cat "$work/rpmlint.log"
  grep -q '^ *1 packages and 0 specfiles checked' "$work/rpmlint.log" || fail "rpmlint did not check $rpm"
  if grep -E '^numecho\.[a-z0-9_]+: [EW]: ' "$work/rpmlint.log" | grep -vE ": E: no-signature\$|: E: unknown-key $release_key\$|: W: no-manual-page-for-binary numecho\$"; then
    fail "rpmlint: more than the signature on $rpm"
  fi
  # Installed without documents, as container images install, the licence
  # stays.
  rpm --root "$work/root-$arch" --initdb
  rpm --root "$work/root-$arch" -i --nodeps --excludedocs --ignorearch --noscripts "$rpm"
  { test -f "$work/root-$arch/usr/share/licenses/numecho/LICENSE" && test -x "$work/root-$arch/usr/bin/numecho" &&
    test ! -e "$work/root-$arch/usr/share/man/man1/numecho.1.gz"; } ||
    fail "$rpm: an install without documents is not the binary and the licence"
  echo "  installed without documents: the binary and the licence"
  bin=$work/root-$arch/usr/bin/numecho
  runs_a_zero "$(basename "$rpm")" "$work/want" run_here "$triple" "$emulator" "$bin"
  hardened "$(basename "$rpm")" "$bin" pie
  # What the binary needs is what the package requires: its newest glibc
  # symbol version, 2.34 at most, and libgcc_s, each once.
  need=$(glibc_needed "$bin" "$rpm")
  rpm -qp --requires "$rpm" >"$work/requires"
  if sort "$work/requires" | uniq -d | grep .; then echo "$rpm requires the above twice" >&2; exit 1; fi
  have=$(grep '^libc\.so\.6(GLIBC_' "$work/requires" >"$work/libc-requires" && newest GLIBC_ "$work/libc-requires")
  [ "$have" = "$need" ] || fail "$rpm requires glibc $have, the binary needs $need"
  grep -q '^libgcc_s\.so\.1()' "$work/requires" || fail "$rpm does not require libgcc_s.so.1"
  echo "  requires glibc $have, as the binary needs, and libgcc_s.so.1"
done < <(targets)

echo "== Windows"
# A Wine prefix of its own, booted by the suite's own fixture, which keeps
# one server up throughout, since the first program in a new prefix
# reports setting it up.
export WINEPREFIX=$work/wine WINEDEBUG=-all
"$root/tests/wine_prefix.sh" start "$work/wine.log" "$(command -v wineserver)" "$(command -v wineboot)" ||
  fail "the Wine prefix did not boot"
(cd "$work" && cmake -E tar xf "$out/$name-win64.zip")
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

"$root/release/check-channels.sh" "$out"
started=$SECONDS
"$root/release/check-readme.sh" "$out"
echo "  the README's steps, in fresh Debian systems: $((SECONDS - started)) s"
started=$SECONDS
"$root/release/check-sources.sh" "$out"
echo "  the source tarball as a distribution takes it: $((SECONDS - started)) s"

echo "== source, with no network and no .git"
tar -xzf "$out/$name.tar.gz" -C "$work"
test ! -e "$work/$name/.git" || fail "the source tarball holds .git"
unshare --net sh -c "cmake -S '$work/$name' -B '$work/source-build' >/dev/null &&
  cmake --build '$work/source-build' -j4 >/dev/null &&
  ctest --test-dir '$work/source-build' -j4 --no-tests=error" | grep -E 'tests passed|tests failed'

echo "== every artifact passed"
