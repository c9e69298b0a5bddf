"""The release, made once for the run by the first test that needs it and
shared by every test of it, whichever worker runs them: each artifact and
channel checked, the same bytes again from elsewhere, unsigned, and a
folder that is not empty refused."""

import fcntl
import os

import pytest

from conftest import scoped, stage

# What making the release took on two busy cores (532 s), about three
# times over, as each mark below is about three times the longest that its
# test took there in two runs.  The making is bounded by its own scope,
# since it happens while a test is set up, which the test's mark does not
# bound.
MADE_LIMIT = 1600


def limit(seconds):
    """A test's timeout, from when the release is there: the wait for it is
    the release's scope's to bound."""
    return pytest.mark.timeout(seconds, func_only=True)


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    """The release's folder, as stage_release_made left it.  The first
    worker that needs it makes it, holding a lock that the others wait on;
    one that finds it failed fails saying so, and the error of the test
    that made it shows why."""
    base = tmp_path_factory.getbasetemp()
    shared = base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base
    folder = shared / "release"
    verdict = shared / "release.made"
    with open(shared / "release.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not verdict.exists():
            try:
                with scoped("the release", shared / "release-making", MADE_LIMIT) as own:
                    own.run(["checks/stages.sh", "stage_release_made", folder])
            except BaseException as made:
                verdict.write_text(f"failed: {made}")
                raise
            verdict.write_text("made")
    said = verdict.read_text()
    if said != "made":
        why = " ".join(line.strip() for line in said.splitlines()[:3])
        pytest.fail(f"the release was not made, as the error of the test that made it says: {why}", pytrace=False)
    return folder


# The check of each artifact and each channel, one test for each script,
# the longest first: the first is the one that makes the release.
# Its proofs are named by path under release/SCRIPT, so that NUMECHO_RUN
# chooses among them.  The README's check and the image's serve the
# release at its address, so one worker runs them, one after the other.
CHECKS = [
    pytest.param("check-sources.sh", [], marks=limit(2070), id="sources"),
    pytest.param("check-readme.sh", [], marks=[limit(970), pytest.mark.xdist_group("release-address")], id="readme"),
    pytest.param("check-image.sh", [], marks=[limit(950), pytest.mark.xdist_group("release-address")], id="image"),
    pytest.param("check.sh", ["--alone"], marks=limit(200), id="check"),
    pytest.param("check-channels.sh", [], marks=limit(180), id="channels"),
]


@pytest.mark.parametrize("script,arguments", CHECKS)
def test_check(scope, release, script, arguments):
    stage(scope, "stage_release_check", release, script, *arguments, env={"NUMECHO_ITEM_PATH": f"release/{script}"})


@limit(630)
def test_same_bytes(scope, release):
    """The same release from a clone elsewhere, at another umask and three
    days on: nothing came from the folder, the umask or the clock."""
    stage(scope, "stage_release_again", release)


@limit(700)
def test_unsigned(scope, release):
    """Without a key: unsigned, and saying so once; and the packaging's
    second revision, which apt takes as an upgrade."""
    stage(scope, "stage_release_unsigned", release)


@limit(180)
def test_refused_into_a_folder_not_empty(scope, release):
    stage(scope, "stage_release_refused", release)
