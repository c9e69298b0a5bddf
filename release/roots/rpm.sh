# shellcheck shell=bash
# After docs/packaging.md's RPM steps: the package that they built, put in
# by rpm on the system that built it, runs a 0 there, with that system's
# own C library and C++ runtime, which a newer Debian's build asks for
# newer versions of than this machine has.  rpm's database there is
# empty, as the guide says, so rpm is told not to look in it.
#
#   rpm.sh WANT RPM
# shellcheck source=/dev/null # lib.sh's fail and runs_a_zero, as root_scripts writes them
. /root/roots/lib.sh
rpm -i --nodeps --noscripts "$HOME/rpmbuild/RPMS/x86_64/$2" || fail "rpm -i $2 failed"
runs_a_zero "$2, put in by rpm" "$1" /usr/bin/numecho
