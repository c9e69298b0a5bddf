# shellcheck shell=bash
# The README's quick start, as a new user runs it in a fresh Debian, one
# block after another in one shell: what the build needs, the source
# cloned, the program alone built and started on a 0, and the whole suite;
# each block timed, and its seconds reported.  The two builds have no
# network: nothing may be downloaded at configure or build time.
#
#   quickstart.sh NEEDS CLONE START SUITE
cd /root || exit
# seconds_since START: the seconds, to a tenth, from START, an
# EPOCHREALTIME, to now.
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

began=$EPOCHREALTIME
bash -euo pipefail -c "$1" >/tmp/needs.log 2>&1 || { cat /tmp/needs.log; echo "the README's apt line failed"; exit 1; }
needs=$(seconds_since "$began")

# In this shell, as the user's: its cd is the user's too.
began=$EPOCHREALTIME
eval "$2" >/tmp/clone.log 2>&1 || { cat /tmp/clone.log; echo "the README's clone line failed"; exit 1; }
clone=$(seconds_since "$began")
[ -f CMakeLists.txt ] || { echo "the clone line does not leave the user in the source: $PWD"; exit 1; }

began=$EPOCHREALTIME
printf '0\n' | unshare --net bash -c "$3" >/tmp/start.log 2>/tmp/start.err || { cat /tmp/start.log /tmp/start.err; echo "the build-and-start block failed"; exit 1; }
start=$(seconds_since "$began")
tail -n 5 /tmp/start.log | cmp - /root/incoming/want || { cat /tmp/start.log; echo "the build-and-start block: not the run on a 0"; exit 1; }
# The program alone: the suite is not built yet.
[ ! -e build/tests/numecho_tests ] || { echo "the build-and-start block built the test suite too"; exit 1; }

began=$EPOCHREALTIME
unshare --net bash -c "$4" >/tmp/suite.log 2>&1 || { cat /tmp/suite.log; echo "the test suite block failed"; exit 1; }
suite=$(seconds_since "$began")
tests=$(grep -o "[0-9]*% tests passed.*" /tmp/suite.log) || { cat /tmp/suite.log; echo "the suite block ran no ctest"; exit 1; }
[[ "$tests" == "100% tests passed, 0 tests failed out of "* ]] || { echo "the suite: $tests"; exit 1; }

. /etc/os-release
echo "report: Debian $VERSION_ID: the apt line $needs s; the clone $clone s; the program alone, built and started on a 0: $start s; the whole suite, built and run: $suite s ($tests)"
