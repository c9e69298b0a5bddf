#!/usr/bin/env bash
# The static checks that .ci/run makes, in one place, so that they can be run
# before a push: cppcheck and clang-format over the C and C++ sources,
# ShellCheck and tools/early-readers.sh over every shell script in the
# checkout, pyflakes over the gate's Python, tools/doc_lint.sh over the
# docs, and tools/targets.sh --check over what it writes from
# packaging/targets.  Each tool that has
# nothing to report says so in one line; otherwise it prints what it found.
# Every tool runs, and the status is 1 if any of them found something or
# could not run.  It works from the checkout's root wherever it is called
# from.
#
#   tools/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
status=0

# A tool that is missing is a failure, not a pass: a lint that skips
# silently would say "clean" on a machine that checked nothing.
have() {
  command -v "$1" >/dev/null && return
  echo "$1: not installed (apt-get install -y $1)" >&2
  status=1
  return 1
}

if have cppcheck; then
  if cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr --std=c++17 \
    --library=googletest --library=posix --quiet -I src -I tests src tests bench; then
    echo "cppcheck: nothing to report"
  else
    status=1
  fi
fi

if have clang-format; then
  if clang-format --dry-run --Werror src/*.cpp src/*.hpp tests/*.cpp tests/*.hpp bench/*.c bench/*.cpp; then
    echo "clang-format: nothing to report"
  else
    status=1
  fi
fi

# The scripts are found, not listed, so that a new one is checked from the
# day it is written: every *.sh, .ci/run, and anything whose first line runs
# sh or bash, directly or through env.  Untracked files that git does not
# ignore count too, so that a script is checked before its first commit.
shebang='^#![[:space:]]*/(usr/)?bin/(env[[:space:]]+(-[^[:space:]]+[[:space:]]+)*)?(ba)?sh([[:space:]]|$)'
if have shellcheck; then
  files=$(mktemp)
  trap 'rm -f "$files"' EXIT
  if ! git ls-files -z --cached --others --exclude-standard >"$files"; then
    echo "shellcheck: $root is not a git checkout, so its scripts cannot be listed" >&2
    status=1
  else
    scripts=()
    while IFS= read -r -d '' file; do
      # Deleted in the work tree but still in the index: nothing to check.
      [ -f "$file" ] || continue
      case $file in
      *.sh | .ci/run) scripts+=("$file") ;;
      *)
        first=
        IFS= read -r first <"$file" || true
        if [[ $first =~ $shebang ]]; then scripts+=("$file"); fi
        ;;
      esac
    done < <(sort -zu "$files")
    # .shellcheckrc gives the source paths, so that shellcheck run by hand
    # or by an editor reports what this does.
    if [ ${#scripts[@]} -eq 0 ]; then
      echo "shellcheck: no shell scripts found" >&2
      status=1
    else
      if shellcheck -x -f gcc "${scripts[@]}"; then
        echo "shellcheck: nothing to report"
      else
        status=1
      fi
      if tools/early-readers.sh "${scripts[@]}"; then
        echo "early readers: no pipe into a reader that can stop before its writer"
      else
        status=1
      fi
    fi
  fi
fi

# The gate's Python, with Debian's pyflakes, by Debian's Python, whatever
# python3 comes first on PATH.
if /usr/bin/python3 -m pyflakes --version >/dev/null 2>&1; then
  if /usr/bin/python3 -m pyflakes checks; then
    echo "pyflakes: nothing to report"
  else
    status=1
  fi
else
  echo "pyflakes: not installed (apt-get install -y python3-pyflakes)" >&2
  status=1
fi

# The docs: their fences, links and the sections they name.
tools/doc_lint.sh || status=1

# What tools/targets.sh writes from packaging/targets, the presets and the
# docs' lists of targets, is what they hold.
tools/targets.sh --check || status=1

exit "$status"
