"""The release: every artifact twice, the same bytes; refusals; unsigned;
each artifact and channel checked; the source tarball as a distribution
takes it."""

import pytest


@pytest.mark.timeout(3000)
def test_release(scope):
    # The release's checks name their proofs by path under "release", so
    # that NUMECHO_RUN chooses among them as before.
    scope.run(["checks/stages.sh", "stage_release"], env={"NUMECHO_ITEM_PATH": "release"})
