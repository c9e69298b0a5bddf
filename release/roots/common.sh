# shellcheck shell=bash
# What the readme scenarios share in the root, sourced before each one's
# script (release/check-readme.sh), after lib.sh's fail and runs_a_zero.

# snapshot: every file and folder of the system but for the package
# managers' state, caches, logs, the kernel's folders and the downloads.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run -o -path /var/lib/apt \
    -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log -o -path /root/incoming \) -prune -o -print | LC_ALL=C sort
}
# no_man: the root has no man yet, as a minimal Debian has none, so that
# only the doc's own step can give it one.
no_man() {
  ! command -v man >/dev/null || fail "the root has man before the doc's step installs it"
}
# has_page: man numecho shows numecho's page.
has_page() {
  local page
  page=$(man numecho 2>/dev/null)
  [[ "$page" == *"numecho - "* ]] || fail "man numecho shows no page"
}
