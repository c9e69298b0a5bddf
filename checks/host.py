"""What the run has changed on the machine, as its own namespace shows it.

.ci/run puts the machine's /etc, /var/lib, /usr/local, /run and /var/tmp
under overlays whose upper folders, in NUMECHO_GATE_STATE, hold all that
the run wrote there, and a fresh /dev/shm; the machine itself, beneath,
is at NUMECHO_GATE_STATE/host.  So what the run changed is what the upper
folders hold, less a file copied up with its bytes unchanged, and all of
/dev/shm; what other work on the machine does meanwhile is not there.
The cgroup hierarchies are the machine's own: there, the cgroups beside
the run's own are whatever started the run, and not looked at.

changes() is that state now; since(BEFORE) says each change after BEFORE,
one line each, for the test in whose window it came.
"""

import hashlib
import os
import stat
from pathlib import Path

OVERLAID = ("/etc", "/var/lib", "/usr/local", "/run", "/var/tmp")
FRESH = ("/dev/shm",)


def state():
    return Path(os.environ["NUMECHO_GATE_STATE"])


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


def overlay_changes(found):
    upper_top = state() / "upper"
    machine = state() / "host"
    for place in OVERLAID:
        upper = upper_top / place.lstrip("/")
        for folder, dirs, files in os.walk(upper):
            for name in dirs + files:
                path = Path(folder, name)
                shown = "/" + str(path.relative_to(upper_top))
                now = entry(path)
                was = entry(machine / shown.lstrip("/"))
                if now == "whiteout":
                    found[shown] = f"gone (it was a {was})"
                elif now == was or (now == "folder" and was == "folder"):
                    continue
                elif was is None:
                    found[shown] = f"made ({now})"
                else:
                    found[shown] = f"changed (it was {was}, now {now})"


def cgroup_changes(found):
    own = {}
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        _, controllers, path = line.split(":", 2)
        own[controllers] = path
    for hierarchy in sorted(Path("/sys/fs/cgroup").iterdir()):
        if not hierarchy.is_dir() or hierarchy.is_symlink():
            continue
        mine = None
        for controllers, path in own.items():
            if hierarchy.name in (controllers.split(",") + [controllers.replace("name=", "")]) or (
                controllers == "" and hierarchy.name == "unified"
            ):
                mine = path
        # Beside the run's own cgroup is what started it, which makes and
        # removes its other commands' cgroups as they come and go; the
        # run's own cgroup and what is under it are the run's.
        beside = None if mine in (None, "/") else str(hierarchy) + mine.rsplit("/", 1)[0]
        for folder, dirs, _ in os.walk(hierarchy):
            if "numecho-gate-" in folder:
                dirs[:] = []
                continue
            for name in dirs:
                path = os.path.join(folder, name)
                if beside and folder == beside and path != str(hierarchy) + mine:
                    continue
                if "numecho-gate-" in name:
                    continue
                found[path] = "a cgroup"
            if beside and folder == beside:
                dirs[:] = [d for d in dirs if os.path.join(folder, d) == str(hierarchy) + mine]


def changes():
    found = {}
    overlay_changes(found)
    for place in FRESH:
        for folder, dirs, files in os.walk(place):
            for name in dirs + files:
                path = os.path.join(folder, name)
                found[path] = f"made ({entry(path)})"
    cgroup_changes(found)
    return found


def since(before):
    now = changes()
    said = []
    for path in sorted(set(before) | set(now)):
        was, is_now = before.get(path), now.get(path)
        if was == is_now:
            continue
        missing = "none" if path.startswith("/sys/fs/cgroup/") else "as the machine has it"
        said.append(f"the machine's {path}, while this test ran: {was or missing}, then {is_now or missing}")
    return said
