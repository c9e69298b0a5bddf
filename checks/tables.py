"""The tables that the checks take their rows from, each read once, and
refused, naming the row, where a row lacks a column or the table has one
that it does not describe."""

import re
from functools import lru_cache
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


class TableError(Exception):
    pass


@lru_cache(maxsize=None)
def targets():
    return read_targets(ROOT / "packaging" / "targets")


def read_targets(path):
    """A targets table's rows, each a dict by the names of the comment line
    just above the first row; the last column is the rest of the line,
    since file(1)'s name for a CPU may have spaces."""
    described, header, rows = set(), None, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if re.match(r"^\s*(#|$)", line):
            if not rows:
                header = line
                name = re.match(r"^#\s?(\w+)\s+\S", line)
                if name:
                    described.add(name.group(1))
            continue
        if not rows:
            columns = (header or "").lstrip("#").split()
            if not columns or columns[0] != "name":
                raise TableError(f"{path}: the line above the first row does not name the columns: {header}")
            unknown = [c for c in columns if c not in described]
            if unknown:
                raise TableError(f"{path}: the columns {', '.join(unknown)} are not described above the table")
        fields = line.split(None, len(columns) - 1)
        if len(fields) != len(columns):
            raise TableError(f"{path}:{number}: a row of {len(fields)} columns, not {len(columns)}: {line}")
        rows.append(dict(zip(columns, fields)))
    if not rows:
        raise TableError(f"{path} has no rows: there is no target to build or check")
    return tuple(rows)


def cross_targets():
    """Every target but this machine's own, which the default build is."""
    return [row["name"] for row in targets() if row["preset"] != "default"]
