#!/usr/bin/env bash
# Checks every artifact that release/run.sh made in OUT: the checksums, and
# then each binary runs a 0 and gives the exact output, natively or through
# its emulator; the packages hold what they should, their binaries are
# hardened and ask for the C library they need, and lintian and rpmlint pass
# them; and the source builds and passes the test suite with no network.
#
#   release/check.sh OUT
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: release/check.sh OUT" >&2; exit 2; }
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt")
name=numecho-$version
work=$(mktemp -d)
trap '{ [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null; } || true; rm -rf "$work"' EXIT

lines=('Frib and 31 yeah!!!!!' 'GIVE ME YOU MADDA!' 'C:Hoob! num[1] = 0 yeah!!!!!' "GIVE ME YOU MADDA 'GAIN!"
       'C:NO DAS GAYYYYYYEEEEEE YO. Yo die.')
printf '%s\n' "${lines[@]}" >"$work/want"
printf '%s\r\n' "${lines[@]}" >"$work/want-crlf"

# runs_a_zero LABEL WANT COMMAND...: COMMAND, given a 0, exits 0 having written
# WANT and nothing on standard error.
runs_a_zero() {
  local label=$1 want=$2
  shift 2
  printf '0\n' | "$@" >"$work/got" 2>"$work/err"
  cmp "$work/got" "$want" && [ ! -s "$work/err" ] || { echo "$label: not the expected run on a 0" >&2; exit 1; }
  echo "$label: runs a 0, exact output"
}

echo "== checksums"
(cd "$out" && sha256sum --check --strict SHA256SUMS)
listed=$(awk '{print $2}' "$out/SHA256SUMS" | sort | tr '\n' ' ')
present=$(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | tr '\n' ' ')
[ "$listed" = "$present" ] || { echo "SHA256SUMS lists [$listed], OUT holds [$present]" >&2; exit 1; }

echo "== static binaries"
for stack in x86_64: aarch64:qemu-aarch64 i686: armhf:qemu-arm riscv64:qemu-riscv64; do
  arch=${stack%%:*} emulator=${stack#*:}
  tarball=$out/$name-linux-$arch.tar.gz
  files=$(tar -tzf "$tarball" | sort | tr '\n' ' ')
  [ "$files" = "$name-linux-$arch/ $name-linux-$arch/LICENSE $name-linux-$arch/README.md $name-linux-$arch/changelog $name-linux-$arch/numecho $name-linux-$arch/numecho.1 " ] ||
    { echo "$tarball: not the expected files: $files" >&2; exit 1; }
  tar -xzf "$tarball" -C "$work"
  bin=$work/$name-linux-$arch/numecho
  file "$bin" | grep -q 'statically linked' || { echo "$bin is not static" >&2; exit 1; }
  runs_a_zero "$name-linux-$arch" "$work/want" ${emulator:+"$emulator"} "$bin"
done

echo "== Debian packages"
# check_deb ARCH EMULATOR...: the package for ARCH holds the binary, its
# manual page and documents; the binary runs a 0 through EMULATOR (nothing,
# or qemu-user with the C library of ARCH), is hardened, needs only the C
# library and its loader, and no glibc newer than Depends asks for; lintian
# reports no error and no warning.
check_deb() {
  local arch=$1 deb=$out/numecho_${version}_$1.deb unpacked=$work/deb-$1
  shift
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Installed-Size\):/  \1:/p'
  dpkg-deb -x "$deb" "$unpacked"
  local bin=$unpacked/usr/bin/numecho
  for f in usr/share/man/man1/numecho.1.gz usr/share/doc/numecho/copyright usr/share/doc/numecho/changelog.gz; do
    test -f "$unpacked/$f" || { echo "$deb has no $f" >&2; exit 1; }
  done
  runs_a_zero "$(basename "$deb")" "$work/want" "$@" "$bin"
  file "$bin" | grep -q 'dynamically linked'
  readelf -d "$bin" | grep -q 'FLAGS_1.*NOW.*PIE'
  local needed need depends have
  needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [[ "$needed" =~ ^(ld-linux[-a-z0-9_.]*\.so\.[0-9]+\ )?libc\.so\.6\ (ld-linux[-a-z0-9_.]*\.so\.[0-9]+\ )?$ ]] ||
    { echo "$deb: the binary needs $needed" >&2; exit 1; }
  # Packed relocations' GLIBC_ABI_DT_RELR is glibc 2.36.
  need=$(readelf -V --wide "$bin" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\).*/\1/p' | sort -V | tail -n 1)
  if readelf -V --wide "$bin" | grep -q GLIBC_ABI_DT_RELR; then need=$(printf '%s\n2.36\n' "$need" | sort -V | tail -n 1); fi
  depends=$(dpkg-deb -f "$deb" Depends)
  have=$(grep -o 'libc6 (>= [0-9.]*)' <<<"$depends" | sed 's/.*>= \([0-9.]*\))/\1/' | sort -V | tail -n 1)
  dpkg --compare-versions "$have" ge "$need" || { echo "$deb: Depends $depends, the binary needs glibc $need" >&2; exit 1; }
  echo "  needs $needed; glibc $need, and Depends asks for $have"
  lintian --tag-display-limit 0 --fail-on error,warning "$deb"
  echo "  lintian: no errors and no warnings"
}
check_deb amd64
readelf -S --wide "$work/deb-amd64/usr/bin/numecho" | grep -q '\.relr\.dyn'
size=$(stat -c %s "$work/deb-amd64/usr/bin/numecho")
echo "  amd64 binary: $size bytes stripped"
[ "$size" -le $((800 * 1024)) ]
check_deb arm64 qemu-aarch64 -L /usr/aarch64-linux-gnu
check_deb i386 qemu-i386 -L /usr/i686-linux-gnu
check_deb armhf qemu-arm -L /usr/arm-linux-gnueabihf

echo "== RPM packages"
# rpmlint, with an RPM distribution's settings, may report only that the
# package is not signed, which the publisher does, and its false positive
# no-manual-page-for-binary: rpmlint 2.4.0 records the section, 1, where it
# looks for the page.
for stack in x86_64: aarch64:qemu-aarch64; do
  arch=${stack%%:*} emulator=${stack#*:}
  rpm=$out/$name-1.$arch.rpm
  header=$(rpm -qp --qf '%{ARCH} %{LICENSE}' "$rpm")
  [ "$header" = "$arch MIT" ] || { echo "$rpm: arch and licence $header" >&2; exit 1; }
  rpm -qp --qf '%{PREFIXES}' "$rpm" | grep -q none || { echo "$rpm is relocatable" >&2; exit 1; }
  # It exits non-zero on the missing signature, so its verdict is read from
  # what it says, once it has said that it checked the package.
  rpmlint -c "$root/release/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1 || true
  cat "$work/rpmlint.log"
  grep -q '^ *1 packages and 0 specfiles checked' "$work/rpmlint.log"
  if grep -E '^numecho\.[a-z0-9_]+: [EW]: ' "$work/rpmlint.log" | grep -vE ': E: no-signature$|: W: no-manual-page-for-binary numecho$'; then
    echo "rpmlint: more than the signature on $rpm" >&2
    exit 1
  fi
  mkdir -p "$work/rpm-$arch"
  (cd "$work/rpm-$arch" && rpm2cpio "$rpm" | cpio -idm --quiet)
  runs_a_zero "$(basename "$rpm")" "$work/want" ${emulator:+"$emulator" -L "/usr/$arch-linux-gnu"} \
    "$work/rpm-$arch/usr/bin/numecho"
done

echo "== Windows"
# A Wine prefix of its own, booted first, since the first program in a new
# prefix reports setting it up.
export WINEPREFIX=$work/wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
(cd "$work" && cmake -E tar xf "$out/$name-win64.zip")
files=$(cd "$work/$name-win64" && find . -type f -printf '%P ' | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$files" = "LICENSE README.md changelog.txt numecho.exe " ] || { echo "$name-win64.zip holds $files" >&2; exit 1; }
runs_a_zero "$name-win64.zip" "$work/want-crlf" wine "$work/$name-win64/numecho.exe"

echo "== source, with no network and no .git"
tar -xzf "$out/$name.tar.gz" -C "$work"
test ! -e "$work/$name/.git"
unshare --net sh -c "cmake -S '$work/$name' -B '$work/source-build' >/dev/null &&
  cmake --build '$work/source-build' -j4 >/dev/null &&
  ctest --test-dir '$work/source-build' -j4 --no-tests=error" | grep -E 'tests passed|tests failed'

echo "== every artifact passed"
