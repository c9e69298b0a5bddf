"""The builds: the README's quick start, a plain build, every preset and
every target, the Windows build under Wine, the manual page and the
install.  Tests that build in one folder are one xdist_group, run one after
another by one worker, since two configures of one folder at once fail."""

import pytest

from conftest import stage
from tables import cross_targets


@pytest.mark.xdist_group("build")
@pytest.mark.timeout(180)
def test_readme(scope):
    """The README's quick start, taken from the README: the program alone,
    started on a 0, then the default build and the whole suite."""
    stage(scope, "stage_readme")


@pytest.mark.xdist_group("build")
@pytest.mark.timeout(180)
def test_man(scope):
    """The manual page: no warnings, nothing wider than 80 columns."""
    stage(scope, "stage_man")


@pytest.mark.xdist_group("build")
@pytest.mark.timeout(180)
def test_install(scope):
    """cmake --install into a folder of its own."""
    stage(scope, "stage_install")


@pytest.mark.timeout(180)
def test_plain(scope):
    """A build with nothing but CMake and a compiler; the changelog's version
    reaches the manual page; the README's ctest line on it, with and without
    GNU time."""
    stage(scope, "stage_plain")


# Each preset's suite; the folder of dynamic is valgrind's too, and that of
# clang-strict the lint's.
PRESETS = [
    pytest.param("gcc-strict"),
    pytest.param("clang-strict", marks=pytest.mark.xdist_group("build-clang-strict")),
    pytest.param("asan"),
    pytest.param("clang-sanitize"),
    pytest.param("dynamic", marks=pytest.mark.xdist_group("build-dynamic")),
    pytest.param("libcxx"),
]


@pytest.mark.parametrize("preset", PRESETS)
@pytest.mark.timeout(560)
def test_preset(scope, preset):
    """The suite on a preset's build."""
    scope.run(["cmake", "--preset", preset])
    scope.run(["cmake", "--build", "--preset", preset])
    scope.run(["ctest", "--preset", preset])


@pytest.mark.parametrize("target", cross_targets())
@pytest.mark.timeout(270)
def test_cross(scope, target):
    """A Linux target of packaging/targets but this machine's: cross-compiled,
    then the suite, natively or through qemu-user."""
    stage(scope, "stage_cross", target)


@pytest.mark.timeout(210)
def test_windows(scope):
    """The Windows build and its suite under Wine, as docs/HACKING.md writes
    it, and in a default prefix."""
    stage(scope, "stage_windows")
