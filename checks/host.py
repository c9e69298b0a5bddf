"""What a test, or the run, has changed on the machine.

Each test's commands run in a mount namespace of the test's own
(conftest.py) where the machine's /etc, /var/lib, /usr/local, /run and
/var/tmp lie under overlays whose upper folders, in the test's folder,
hold all that the test wrote there, and /dev/shm is fresh: so what the
test changed is what those hold, less a file copied up with its bytes
unchanged, and whatever is in its /dev/shm.  What another test, or other
work on the machine, does meanwhile is not there.  .ci/run puts the whole
run under the same overlays, so that none of it reaches the machine.

The cgroup hierarchies are the machine's own, shared by every test: the
cgroups that a run leaves are those there at its end that were not there
at its start, beside the run's own cgroup, where whatever started the run
makes and removes its other commands' cgroups, not looked at.
"""

import hashlib
import os
import stat
from pathlib import Path

OVERLAID = ("/etc", "/var/lib", "/usr/local", "/run", "/var/tmp")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def entry(path):
    """A path's type and content, enough to tell one version from another."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return "link to " + os.readlink(path)
    if stat.S_ISDIR(st.st_mode):
        return "folder"
    if stat.S_ISREG(st.st_mode):
        try:
            return f"file {stat.filemode(st.st_mode)} {digest(path)}"
        except (PermissionError, FileNotFoundError):
            return f"file {stat.filemode(st.st_mode)}"
    if stat.S_ISCHR(st.st_mode) and st.st_rdev == 0:
        return "whiteout"
    return stat.filemode(st.st_mode)[0] + " entry"


def changes(upper_top, fresh):
    """Each change that the upper folders under UPPER_TOP hold, against the
    machine as this process sees it, and each entry of the fresh folder
    FRESH (the test's /dev/shm), one line each."""
    said = []
    for place in OVERLAID:
        upper = Path(upper_top) / place.lstrip("/")
        for folder, dirs, files in os.walk(upper):
            for name in sorted(dirs + files):
                path = Path(folder, name)
                shown = "/" + str(path.relative_to(upper_top))
                now, was = entry(path), entry(shown)
                if now == "whiteout":
                    said.append(f"{shown}: removed (it was a {was})")
                elif now == was or (now == "folder" and was == "folder"):
                    continue
                elif was is None:
                    said.append(f"{shown}: made ({now})")
                else:
                    said.append(f"{shown}: changed (it was {was}, now {now})")
    for folder, dirs, files in os.walk(fresh):
        for name in sorted(dirs + files):
            path = Path(folder, name)
            said.append(f"/dev/shm/{path.relative_to(fresh)}: made ({entry(path)})")
    return [f"the machine's {line}" for line in said]


def cgroups():
    """Every cgroup of the machine's hierarchies, but those beside this
    process's own in each and the gate's own (numecho-gate-*)."""
    own = {}
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        _, controllers, path = line.split(":", 2)
        for name in controllers.replace("name=", "").split(",") if controllers else ["unified"]:
            own[name] = path
    found = set()
    top = Path("/sys/fs/cgroup")
    places = [top] if (top / "cgroup.controllers").exists() else [p for p in top.iterdir() if p.is_dir()]
    for hierarchy in places:
        mine = own.get(hierarchy.name, own.get("unified", "/"))
        beside = None if mine == "/" else str(hierarchy) + mine.rsplit("/", 1)[0]
        for folder, dirs, _ in os.walk(hierarchy):
            kept = []
            for name in dirs:
                path = os.path.join(folder, name)
                if name.startswith("numecho-gate-") or (folder == beside and path != str(hierarchy) + mine):
                    continue
                kept.append(name)
                found.add(path)
            dirs[:] = kept
    return found
