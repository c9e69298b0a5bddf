"""The gate's own tests: a test that hangs, leaks, fails or changes the
machine ends as it should, and says so; a second run in a checkout waits
or refuses."""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import scoped

CHECKS = Path(__file__).resolve().parent
ROOT = CHECKS.parent


def gate_tree(folder):
    """A tree of the gate alone, FOLDER/tree: .ci/, release/, checks/,
    tools/ and packaging/ as
    they are in the checkout, with a git folder of its own, so that a run
    there holds its own lock and namespace."""
    tree = folder / "tree"
    tree.mkdir()
    for part in (".ci", "release", "checks", "tools", "packaging"):
        shutil.copytree(ROOT / part, tree / part)
    subprocess.run(["git", "init", "-q", str(tree)], check=True)
    return tree


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """checks/gate/case_scope.py, run once through .ci/run in a tree of its
    own, one test at a time, so that what one case changes on the machine
    is seen in its window alone, and in a namespace of its own, so that
    this run's tests do not see it: each case's verdict, message and time,
    by its name."""
    folder = tmp_path_factory.mktemp("cases")
    tree = gate_tree(folder)
    mark = str(os.getpid())
    report = folder / "report.xml"
    args = [".ci/run", "-o", "python_files=case_*.py", f"--junitxml={report}", "checks/gate/case_scope.py"]
    with scoped("the gate's cases", folder, 240) as own:
        ran = own.run(args, cwd=tree, env={"NUMECHO_CASE_MARK": mark, "NUMECHO_CI_JOBS": "1"}, want=1)
    for top in ("/sys/fs/cgroup/pids", "/sys/fs/cgroup"):
        Path(top, f"numecho-case-{mark}").exists() and os.rmdir(Path(top, f"numecho-case-{mark}"))
    verdicts = {}
    for case in ET.parse(report).iter("testcase"):
        reports = [(child.tag, child.get("message", "") + (child.text or "")) for child in case]
        verdicts.setdefault(case.get("name"), []).append((float(case.get("time")), reports))
    return ran, verdicts, mark


def said(verdicts, name):
    times, reports = zip(*verdicts[name])
    return sum(times), [r for report in reports for r in report]


@pytest.mark.xdist_group("gate-cases")
@pytest.mark.timeout(300)
def test_nested_hang_ends_at_its_timeout(cases):
    """Each of 20 runs of a hang nested in a shell runner's item ends at the
    test's limit (3 s of its 8), its whole tree with it."""
    _, verdicts, _ = cases
    ended = []
    for n in range(20):
        took, reports = said(verdicts, f"test_nested_hang[{n}]")
        assert any(tag == "failure" and "timed out after 3 s" in text for tag, text in reports), reports
        assert took < 8, f"test_nested_hang[{n}] took {took} s"
        ended.append(took)
    print(f"20 of 20 ended at their timeout, in {min(ended):.1f} to {max(ended):.1f} s")
    assert "sleep 900" not in subprocess.run(["ps", "-eo", "args"], stdout=subprocess.PIPE, text=True).stdout


@pytest.mark.xdist_group("gate-cases")
@pytest.mark.parametrize("how,n", [("env -i", 1), ("setsid", 2), ("double fork", 3)])
@pytest.mark.timeout(300)
def test_leak_fails_its_test(cases, how, n):
    """What a test leaves, out of its session, environment or parentage,
    fails it, named by PID and arguments, and is ended."""
    _, verdicts, mark = cases
    _, reports = said(verdicts, f"test_leak[{how}]")
    sleeper = f"sleep 90{mark}{n}"
    assert any(tag == "error" and "left running, and ended: " in text and sleeper in text for tag, text in reports), reports
    assert sleeper not in subprocess.run(["ps", "-eo", "args"], stdout=subprocess.PIPE, text=True).stdout


@pytest.mark.xdist_group("gate-cases")
@pytest.mark.timeout(300)
def test_verdicts_say_why(cases):
    """A failing command fails its test with its status and its output; a
    change to the machine fails the test that made it, naming the path, and
    a cgroup left fails the run; a test that passes passes; the last line is
    pytest's own."""
    ran, verdicts, mark = cases
    _, failed = said(verdicts, "test_fails")
    assert any(tag == "failure" and "status 3, not 0" in text for tag, text in failed), failed
    assert "about to fail" in ran.stdout
    _, changed = said(verdicts, "test_changes_the_machine")
    text = "".join(t for tag, t in changed if tag == "error")
    assert f"the machine's /etc/numecho-case-{mark}: made (file -rw-r--r-- " in text
    assert f"the machine's /dev/shm/numecho-case-{mark}: made (file" in text
    assert "the machine's /etc/hostname: removed (it was a file" in text
    assert Path("/etc/hostname").exists()
    _, machine = said(verdicts, "the machine")
    assert any(tag == "failure" and f"/numecho-case-{mark}" in text for tag, text in machine), machine
    _, passed = said(verdicts, "test_passes")
    assert passed == [], passed
    assert ran.stdout.rstrip().splitlines()[-1].startswith("=")


HOLDER = "another run holds this checkout (PID {pid}, since 2027-01-03 19:00:00 UTC)"


@pytest.mark.parametrize(
    "kind,wait,said",
    [
        ("git", "0", [".ci/run: HOLDER; not waiting, since NUMECHO_CI_LOCK_WAIT is 0"]),
        (
            "git",
            "1",
            [
                ".ci/run: HOLDER; waiting for it at most 1 s",
                ".ci/run: the other run still holds this checkout after 1 s (NUMECHO_CI_LOCK_WAIT); not run",
            ],
        ),
        ("tarball", "0", [".ci/run: HOLDER; not waiting, since NUMECHO_CI_LOCK_WAIT is 0"]),
    ],
)
@pytest.mark.timeout(60)
def test_second_run_refused(scope, tmp_path, kind, wait, said):
    """.ci/run in a checkout whose lock another run holds, one with git and
    one without (an unpacked tarball): it says whom it waits for, and
    refuses with status 75, having run nothing."""
    tree = gate_tree(tmp_path)
    lock = tree / ".git" / "numecho-ci.lock"
    if kind == "tarball":
        shutil.rmtree(tree / ".git")
        lock = tree / ".ci" / "run.lock"
    holder = scope.start(["flock", str(lock), "sleep", "30"])
    for _ in range(100):
        if subprocess.run(["flock", "-n", str(lock), "true"]).returncode == 1:
            break
        subprocess.run(["sleep", "0.1"])
    lock.write_text(f"{holder.pid} 2027-01-03 19:00:00 UTC\n")
    ran = scope.run(["timeout", "30", ".ci/run", "-k", "man"], cwd=tree, env={"NUMECHO_CI_LOCK_WAIT": wait}, want=75)
    # The holder, flock, runs as the scope's child, with the PID it wrote.
    want = [line.replace("HOLDER", HOLDER.format(pid=holder.pid)) for line in said]
    assert ran.stdout.splitlines() == want
    assert not (tree / "build").exists()
    holder.group.kill()
    holder.wait()
