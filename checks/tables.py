"""The tables that the checks take their rows from, read once, by their
one reader, release/lib.sh, which refuses a row that is not whole or a
column that it does not know, naming the row (release/check-lib.sh proves
that it does)."""

import subprocess
from functools import lru_cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Each row's name and preset, a tab between, as lib.sh's each_target gives them.
ROWS = '. release/lib.sh; row() { printf "%s\\t%s\\n" "${target[name]}" "${target[preset]}"; }; each_target name row'


@lru_cache(maxsize=None)
def targets():
    """packaging/targets' rows, each a dict of its name and its preset."""
    ran = subprocess.run(["bash", "-c", ROWS], cwd=ROOT, capture_output=True, text=True, timeout=60)
    if ran.returncode != 0:
        raise RuntimeError(f"packaging/targets could not be read: {ran.stderr.strip()}")
    return tuple(dict(zip(("name", "preset"), line.split("\t"))) for line in ran.stdout.splitlines())


def cross_targets():
    """Every target but this machine's own, which the default build is."""
    return [row["name"] for row in targets() if row["preset"] != "default"]
