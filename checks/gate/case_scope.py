"""Tests that go wrong on purpose, each as a check may: the gate's own
tests (test_gate.py) run them in a pytest of their own and read its
verdicts.  MARK, from the environment, is in each argument list that they
leave, so that the gate's test can look for what is left of its own run."""

import os

import pytest

MARK = os.environ.get("NUMECHO_CASE_MARK", "0")


# A nested hang, as a check that runs checks of its own (release/check*.sh
# do) meets one: an item of the shell runner that hangs, in a process group
# and a session of its own, its timeout far beyond the test's.
@pytest.mark.parametrize("n", range(20))
@pytest.mark.timeout(8)
def test_nested_hang(scope, n):
    scope.run(
        [
            "bash",
            "-c",
            ". release/lib.sh; item hang timeout 900 -- setsid bash -c 'sleep 900 & wait'; item_wait hang",
        ]
    )


# Each leaves a sleeper behind and ends at once, with status 0.
LEAKS = {
    "env -i": f"env -i sh -c 'sleep 90{MARK}1 >/dev/null 2>&1 &'",
    "setsid": f"setsid sh -c 'sleep 90{MARK}2 >/dev/null 2>&1 &'",
    "double fork": f"sh -c '(sleep 90{MARK}3 >/dev/null 2>&1 &) &'",
}


@pytest.mark.parametrize("how", LEAKS)
@pytest.mark.timeout(20)
def test_leak(scope, how):
    scope.run(LEAKS[how])


@pytest.mark.timeout(20)
def test_fails(scope):
    scope.run("echo 'about to fail'; exit 3")


@pytest.mark.timeout(20)
def test_changes_the_machine(scope):
    scope.run(f"echo changed >/etc/numecho-case-{MARK}; echo changed >/dev/shm/numecho-case-{MARK}")
    scope.run("rm /etc/hostname")


# A cgroup left in the machine's hierarchy, which the gate's test removes.
@pytest.mark.timeout(20)
def test_leaves_a_cgroup(scope):
    top = "/sys/fs/cgroup/pids" if os.path.isdir("/sys/fs/cgroup/pids") else "/sys/fs/cgroup"
    scope.run(["mkdir", f"{top}/numecho-case-{MARK}"])


@pytest.mark.timeout(20)
def test_passes(scope):
    assert scope.run("echo fine").stdout == "fine\n"
