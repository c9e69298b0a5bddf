"""Beyond the suites: valgrind, the fuzzer, the linters and the benchmark."""

import os

import pytest


@pytest.mark.xdist_group("build-dynamic")
@pytest.mark.timeout(190)
def test_valgrind(scope):
    """valgrind memcheck over the suite, on the dynamic build."""
    scope.run(["cmake", "--preset", "dynamic"])
    scope.run(["cmake", "--build", "--preset", "dynamic"])
    scope.run(["ctest", "--preset", "valgrind"])


@pytest.mark.xdist_group("build-clang-strict")
@pytest.mark.timeout(840)
def test_lint(scope):
    """clang-tidy, cppcheck, clang-format, shellcheck, early readers on
    pipes, and the shell library's own checks."""
    scope.run(["cmake", "--preset", "clang-strict"])
    scope.run(["cmake", "--build", "--preset", "clang-strict"])
    scope.run(["tools/clang_tidy.sh", "build-clang-strict"])
    scope.run(["tools/lint.sh"])
    scope.run(["release/check-lib.sh"])


@pytest.mark.timeout(220)
def test_fuzz(scope):
    """AFL++ on standard input: every crash, and each hang that hangs again
    alone; a saved hang counts only if it does."""
    scope.run(["fuzz/check-hangs.sh"])
    scope.run(["fuzz/run.sh", os.environ.get("NUMECHO_FUZZ_SECONDS", "60")])


# The packages' links, a row each: its build folder and the options it
# adds to the package preset's.  The first is the one they ship, which the
# benchmark measures over each further one too; the second is the link that
# 1.6.0's packages shipped, the C++ runtime linked in.
LINKS = [
    ("build-package",),
    ("build-package-static-cxx", "-DNUMECHO_STATIC_CXX_RUNTIME=ON"),
]


@pytest.mark.timeout(180)
def test_bench(scope):
    """The benchmark against the hand-written floor, with the packages' links
    beside it, as they ship it and as 1.6.0 did."""
    for folder, *options in LINKS:
        scope.run(["cmake", "--preset", "package", "-B", folder, *options])
        scope.run(["cmake", "--build", folder, "-j", "4"])
    scope.run(["cmake", "--preset", "bench"])
    scope.run(["bench/run.sh", "build-bench", "200", *[f"{row[0]}/numecho" for row in LINKS]])
