"""What every check shares: a scope for each test, and the tables.

Each test has a scope: a cgroup of its own under the run's, in the cgroup
v2 hierarchy, which every command it starts joins before it runs, and so
does all that command starts, whatever it does to its session or its
environment; a private /tmp, the test's own tmp_path/tmp, which TMPDIR
names; and a limit in seconds, its timeout mark's.  A command that outlasts what is
left of that limit is ended, all of it at once (cgroup.kill), and fails the
test as "timed out after S s".  At the test's end anything still in its
cgroup fails the test, named by PID and arguments, and is ended; so does
any change that it made to the machine (host.py).

The suite runs through .ci/run, which gives it a mount namespace of its
own (NUMECHO_GATE_STATE); pytest alone is refused, saying so.
"""

import contextlib
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from _pytest.reports import TestReport

sys.path.insert(0, str(Path(__file__).resolve().parent))

import host  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def pytest_configure(config):
    if not os.environ.get("NUMECHO_GATE_STATE"):
        raise pytest.UsageError(
            "checks/ runs through .ci/run, which gives it a namespace of its own to watch: "
            "pass pytest's arguments to it, as in .ci/run -k man"
        )
    if not hasattr(config, "workerinput"):
        config.numecho_cgroups = host.cgroups()


def unified():
    """The cgroup v2 hierarchy: where these machines mount it beside the v1
    controllers, or at the top where it is the only one."""
    for place in (Path("/sys/fs/cgroup/unified"), Path("/sys/fs/cgroup")):
        if (place / "cgroup.controllers").exists():
            return place
    raise pytest.UsageError("no cgroup v2 hierarchy: the checks need one to scope each test")


def own_cgroup():
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        if line.startswith("0::"):
            return line[3:]
    raise pytest.UsageError("this process is in no cgroup v2: /proc/self/cgroup has no 0:: line")


class Cgroup:
    """A cgroup v2 folder: what joins it stays in it, with all it starts."""

    def __init__(self, path):
        self.path = Path(path)
        self.path.mkdir(parents=True, exist_ok=True)

    def child(self, name):
        return Cgroup(self.path / name)

    def pids(self):
        found = []
        for folder, _, _ in os.walk(self.path):
            try:
                found += [int(p) for p in Path(folder, "cgroup.procs").read_text().split()]
            except FileNotFoundError:
                pass
        return found

    def kill(self):
        """Everything in it, ended at once; then waited for, since
        cgroup.kill only sends the signal."""
        if not self.path.exists():
            return
        (self.path / "cgroup.kill").write_text("1")
        for _ in range(200):
            if not self.pids():
                return
            time.sleep(0.05)
        raise RuntimeError(f"{self.path}: still holds {self.pids()} after cgroup.kill")

    def remove(self):
        for folder, _, _ in sorted(os.walk(self.path), key=lambda w: -len(w[0])):
            try:
                os.rmdir(folder)
            except FileNotFoundError:
                pass


def running(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in ("Z", "X")


def described(pid):
    try:
        args = Path(f"/proc/{pid}/cmdline").read_bytes().rstrip(b"\0").split(b"\0")
        return f"{pid}: " + " ".join(shlex.quote(a.decode(errors="replace")) for a in args)
    except (FileNotFoundError, ProcessLookupError):
        return f"{pid}: (ended as it was named)"


# The namespace of a test's commands, held by a process that sleeps in it
# until the test ends: the machine's places, as .ci/run keeps them beneath
# the run's overlays, under overlays of the test's own, so that what the test writes there is its own to see; a fresh
# /dev/shm; and the test's folder bound on /tmp.  A checkout under /tmp is
# bound back at its place inside the test's folder first, which /tmp then
# shows, so the checkout stays where it was.
NAMESPACE = r"""
root=$1 tmp=$2 machine=$3 lower=$4
shift 4
for place in "$@"; do
  mkdir -p "$machine/upper$place" "$machine/work$place"
  mount -n -t overlay numecho-test -o "lowerdir=$lower$place,upperdir=$machine/upper$place,workdir=$machine/work$place" "$place"
done
mount -n -t tmpfs -o mode=1777 numecho-test /dev/shm
case $root in
/tmp/*)
  mkdir -p "$tmp/${root#/tmp/}"
  mount -n --bind "$root" "$tmp/${root#/tmp/}"
  ;;
esac
mount -n --bind "$tmp" /tmp
echo ready
exec sleep infinity
"""


class Scope:
    """One test's, or one fixture's, commands: see the module's comment."""

    counter = 0

    def __init__(self, name, folder, limit, cgroup):
        self.tmp = Path(folder) / "tmp"
        self.tmp.mkdir(parents=True, exist_ok=True)
        self.machine = Path(folder) / "machine"
        self.log = Path(folder) / "log"
        self.deadline = time.monotonic() + limit
        self.cgroup = cgroup
        self.started = []
        holder = cgroup.child("namespace")
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-ec", NAMESPACE, "namespace"]
            + [str(ROOT), str(self.tmp), str(self.machine), os.environ["NUMECHO_GATE_STATE"] + "/lower", *host.OVERLAID],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            preexec_fn=lambda: (holder.path / "cgroup.procs").write_text("0"),
        )
        if self.holder.stdout.readline() != b"ready\n":
            self.holder.wait()
            raise RuntimeError(f"{name}: its namespace could not be made (status {self.holder.returncode})")
        self.holder_group = holder

    def env(self, extra=None):
        env = dict(os.environ)
        # The test's folder is the command's /tmp: TMPDIR names it there,
        # by the short path, since a socket's path has at most 107 bytes,
        # and GnuPG's and tmux's live in folders that TMPDIR gives.
        env["TMPDIR"] = "/tmp"
        # Where that folder is for a command run later outside the test.
        env["NUMECHO_TEST_FOLDER"] = str(self.tmp)
        env.update(extra or {})
        return env

    def popen(self, args, env=None, cwd=ROOT):
        Scope.counter += 1
        group = self.cgroup.child(f"command-{Scope.counter}")
        procs = group.path / "cgroup.procs"

        def join():
            # Python ignores SIGPIPE, and a command would inherit that: a
            # writer that outlives its reader would then fail where it
            # should end.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            with open(procs, "w") as f:
                f.write("0")

        # Entering a mount namespace goes to its root; --wd comes back.
        wrapped = ["nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt", f"--wd={cwd}", "--"] + [str(a) for a in args]
        with open(self.log, "ab") as out:
            proc = subprocess.Popen(
                wrapped, env=self.env(env), cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                preexec_fn=join,
            )
        proc.group = group
        return proc

    def run(self, args, env=None, cwd=ROOT, want=0):
        """ARGS (a list, or a string for bash -Eeuo pipefail) with its output
        in the test's log, shown when the test fails, within what is left of
        the scope's limit; its status must be WANT (None takes any).  The
        result's output is the command's."""
        if isinstance(args, str):
            args = ["bash", "-Eeuo", "pipefail", "-c", args]
        label = " ".join(shlex.quote(str(a)) for a in args)
        begin = self.log.stat().st_size if self.log.exists() else 0
        proc = self.popen(args, env=env, cwd=cwd)
        began = time.monotonic()
        status = None
        try:
            status = proc.wait(timeout=max(self.deadline - began, 0.1))
        except subprocess.TimeoutExpired:
            pass
        finally:
            if proc.poll() is None:
                proc.group.kill()
                proc.wait()
        output = self.show(begin)
        if status is None:
            pytest.fail(f"timed out after {round(time.monotonic() - began)} s: {label}", pytrace=False)
        if want is not None and status != want:
            pytest.fail(f"status {status}, not {want}: {label}", pytrace=False)
        return subprocess.CompletedProcess(args, status, output)

    def start(self, args, env=None, cwd=ROOT):
        """ARGS in the background, its output in the test's log; it must
        have ended by the test's end, or it fails the test as what it left."""
        proc = self.popen(args, env=env, cwd=cwd)
        self.started.append(proc)
        return proc

    def show(self, begin):
        with open(self.log, "rb") as f:
            f.seek(begin)
            text = f.read().decode(errors="replace")
        sys.stdout.write(text)
        return text

    def changes(self):
        """What the test changed on the machine, as its namespace shows it."""
        return host.changes(self.machine / "upper", Path(f"/proc/{self.holder.pid}/root/dev/shm"))

    def end(self):
        """What is still running in the scope, each "PID: ARGUMENTS", ended,
        and what the scope changed on the machine."""
        changed = self.changes()
        # A process that is ending as the test ends, such as an agent that
        # was just told to stop, is given a moment; one that has ended and
        # waits only for its parent to reap it is not running.
        held = set(self.holder_group.pids())
        for _ in range(20):
            pids = [p for p in self.cgroup.pids() if p not in held and running(p)]
            if not pids:
                break
            time.sleep(0.1)
        left = [described(p) for p in pids]
        self.cgroup.kill()
        for proc in self.started + [self.holder]:
            proc.wait()
        self.cgroup.remove()
        return [f"left running, and ended: {p}" for p in left] + changed


def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.get_closest_marker("timeout") is None:
            raise pytest.UsageError(f"{item.nodeid} has no timeout mark: every check says how long it may take")
    # The first test that needs the release comes first, so that a worker
    # makes it at once; the others come last, so that the other workers
    # build meanwhile rather than wait for it.
    needing = [item for item in items if "release" in item.fixturenames]
    if needing:
        rest = [item for item in items if "release" not in item.fixturenames]
        items[:] = needing[:1] + rest + needing[1:]


def limit_of(item):
    return float(item.get_closest_marker("timeout").args[0])


_gate_cgroup = None


def gate_cgroup():
    """This process's own cgroup for the run's tests, under the cgroup that
    it was started in, so that a run started by a test nests in it."""
    global _gate_cgroup
    if _gate_cgroup is None:
        _gate_cgroup = Cgroup(str(unified()) + own_cgroup().rstrip("/") + f"/numecho-gate-{os.getpid()}")
    return _gate_cgroup


@contextlib.contextmanager
def scoped(name, folder, limit):
    """A scope named NAME, in FOLDER, for LIMIT seconds, ended and checked
    as the module's comment says when the block ends."""
    own = Scope(name, folder, limit, gate_cgroup().child(re.sub(r"[^A-Za-z0-9._-]", "_", name)[-80:]))
    yield own
    problems = own.end()
    if problems:
        pytest.fail(f"{name}:\n  " + "\n  ".join(problems), pytrace=False)


def stage(scope, *args, env=None):
    """checks/stages.sh FUNCTION [ARGUMENT...], run in SCOPE."""
    return scope.run(["checks/stages.sh", *args], env=env)


@pytest.fixture(autouse=True)
def scope(request, tmp_path):
    """The test's scope, by its node id, its timeout mark's limit less 5 s,
    so that a command ends before pytest-timeout ends the test."""
    with scoped(request.node.nodeid, tmp_path, limit_of(request.node) - 5) as own:
        yield own


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session):
    if _gate_cgroup is not None:
        _gate_cgroup.kill()
        _gate_cgroup.remove()
    if hasattr(session.config, "workerinput"):
        return
    # The cgroups that the run left, said as a test of their own, "the
    # machine", since every test shares the hierarchies and none can tell
    # which of them made one; it fails the run, before pytest's count.
    left = sorted(host.cgroups() - session.config.numecho_cgroups)
    if left:
        report = TestReport(
            "the machine",
            (".ci/run", None, "the machine"),
            {},
            "failed",
            "cgroups that the run made and left:\n  " + "\n  ".join(left),
            "call",
        )
        session.config.hook.pytest_runtest_logreport(report=report)
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
