# shellcheck shell=bash
# The runner of the release checks' proofs, which run inside the gate's
# release test (checks/): the proofs are its items.  Sourced by
# release/lib.sh, after strict mode.
#
#   item NAME [after NAME...] [follows NAME...] [timeout S] -- COMMAND...
#       COMMAND as the item NAME, in a subshell that leads a process group
#       of its own, reading /dev/null, its output kept in a log.  It starts
#       at once if a slot is free (item_jobs at a time), and otherwise
#       waits for one here.  The items it names after must have passed,
#       and are run for it if they were not chosen: one that an item it
#       comes after did not pass is not run, and fails.  The items it
#       follows, and those that they follow in turn, are only waited for,
#       whatever their verdict, where they run at all.
#   item_wait NAME      waits for NAME, and what ended meanwhile is said
#   items_wait_all      waits for every item started
#   items_end           waits for all, says "N passed, N failed", and ends
#                       the script: status 1 if any failed or none ran
#
# Each item ends in one line, "ok NAME (S s)" or "not ok NAME: WHY", WHY
# being what its `fail` said last (or, for an item that ran items of its
# own, what the first of those that failed said), or else its last line; its
# log, indented, comes before a failure and after a pass.  At its timeout
# (1800 s unless given; NUMECHO_CI_TIMEOUT caps every one) the item's
# process group is sent SIGTERM, then SIGKILL 10 s on, and it ends "not ok
# NAME: timed out after S s".  Whatever an item started that outlives it,
# in a group or session of its own or not, is found by a mark in its
# environment and ended with it.  Each item has a TMPDIR of its own,
# removed as it ends: kept, with its log, when it fails, in the folder
# that the last line names.  Stopped by a signal, or ended by a failure
# outside the items, the script ends every item still running, shows their
# logs and says each "not ok NAME: stopped", and still prints the count
# (items_stop, from the script's EXIT trap).
#
#   NUMECHO_RUN=PATTERN[,PATTERN...]   only the items that a PATTERN names,
#       a glob over the item's path: the names of the items it runs in,
#       from the outermost, and its own, joined by "/" (the gate's test
#       of the release, whose path is "release", runs release/check.sh, whose proof "check-channels.sh"
#       runs that script, whose proof is "msi x86_64": its path is
#       "release/check-channels.sh/msi x86_64").  The items a chosen one comes after run
#       too; the others are not run and are not counted.
#   NUMECHO_CI_TIMEOUT=S               at most S seconds for any item
#
# item_live=1 shows an item's output as it comes rather than when it ends,
# for a run of one item at a time.  item_results holds "VERDICT NAME
# SECONDS CPU" for each item that ended, in the order they ended, CPU being
# the processor time that it and what it started used.

declare -A item_tmp=() item_state=() item_pid=() item_began=() item_limit=() item_command=() item_after=() item_follows=() item_tag=() item_killed=()
item_running=()
item_results=()
items_passed=0 items_failed=0
item_jobs=${item_jobs:-2}
item_live=${item_live:-}
item_counter=0
# This runner's mark, which no other runner on the machine shares, and
# where its logs go: one folder for the runner, of its own.
item_mark=numecho_item_${BASHPID}_${RANDOM}
item_logs=
item_own=
item_tick=

# item_path NAME: NAME's path, in the items that this script runs in.
item_path() { printf '%s\n' "${NUMECHO_ITEM_PATH:+$NUMECHO_ITEM_PATH/}$1"; }

# item_chosen NAME: whether NUMECHO_RUN names NAME, an item it runs in, or
# one that runs in it: every part of a pattern, as far as both go, matches
# that part of the path.
item_chosen() {
  [ -n "${NUMECHO_RUN:-}" ] || return 0
  local path pattern patterns parts wanted i n
  path=$(item_path "$1")
  IFS=/ read -r -a parts <<<"$path"
  IFS=, read -r -a patterns <<<"$NUMECHO_RUN"
  for pattern in "${patterns[@]}"; do
    IFS=/ read -r -a wanted <<<"$pattern"
    n=${#parts[@]}
    [ ${#wanted[@]} -ge "$n" ] || n=${#wanted[@]}
    for ((i = 0; i < n; i++)); do
      # shellcheck disable=SC2053 # a glob, as documented
      [[ "${parts[i]}" == ${wanted[i]} ]] || continue 2
    done
    return 0
  done
  return 1
}

# item_file NAME: where NAME's log and the rest of what the runner keeps
# of it lie, as a file name of its own.
item_file() { printf '%s/%s\n' "$item_logs" "${1//[^A-Za-z0-9._-]/_}"; }

# The command runs where the locals of item, item_begin and item_launch
# are seen, so their names are the runner's own.
item() {
  local item_n=$1 item_a=() item_f=() item_t=1800 item_w
  shift
  [ -z "${item_state[$item_n]:-}" ] || fail "two items are named $item_n"
  while [ "${1:-}" = after ] || [ "${1:-}" = follows ]; do
    item_w=$1
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ] && [ "$1" != timeout ] && [ "$1" != after ] && [ "$1" != follows ]; do
      if [ "$item_w" = after ]; then item_a+=("$1"); else item_f+=("$1"); fi
      shift
    done
  done
  if [ "${1:-}" = timeout ]; then
    [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || fail "item $item_n: its timeout is ${2:-nothing}, not a number of seconds"
    item_t=$2
    shift 2
  fi
  if [ "${1:-}" != -- ] || [ $# -lt 2 ]; then fail "item $item_n: no -- and command after its name, after and timeout"; fi
  shift
  [ -z "${NUMECHO_CI_TIMEOUT:-}" ] || [ "$NUMECHO_CI_TIMEOUT" -ge "$item_t" ] || item_t=$NUMECHO_CI_TIMEOUT
  item_limit[$item_n]=$item_t
  # One a line, since a name may have spaces.
  item_after[$item_n]=$(printf '%s\n' ${item_a[@]+"${item_a[@]}"})
  item_follows[$item_n]=$(printf '%s\n' ${item_f[@]+"${item_f[@]}"})
  item_command[$item_n]=$(printf '%q ' "$@")
  if ! item_chosen "$item_n"; then
    item_state[$item_n]=skipped
    return 0
  fi
  item_begin "$item_n"
}

# item_begin NAME: NAME started, once every item it follows has passed,
# those not chosen being run for it first, and a slot is free.
item_begin() {
  local item_n=$1 item_d item_ds
  mapfile -t item_ds <<<"${item_after[$item_n]}"
  for item_d in "${item_ds[@]}"; do
    [ -n "$item_d" ] || continue
    [ -n "${item_state[$item_d]:-}" ] || fail "item $item_n comes after $item_d, which is not an item before it"
    [ "${item_state[$item_d]}" != skipped ] || item_begin "$item_d"
    [ "${item_state[$item_d]}" != running ] || item_wait "$item_d"
    if [ "${item_state[$item_d]}" != ok ]; then
      item_state[$item_n]=failed
      items_failed=$((items_failed + 1))
      item_results+=("not-ok $item_n 0 0")
      echo "not ok $item_n: not run, since $item_d did not pass"
      return 0
    fi
  done
  item_wait_follows "$item_n"
  while [ "${#item_running[@]}" -ge "$item_jobs" ]; do items_step; done
  item_launch "$item_n"
}
# item_wait_follows NAME: the items that NAME follows, and those that they
# follow, through the ones not run, ended.
item_wait_follows() {
  local item_d item_ds
  mapfile -t item_ds <<<"${item_follows[$1]}"
  for item_d in "${item_ds[@]}"; do
    [ -n "$item_d" ] || continue
    [ -n "${item_state[$item_d]:-}" ] || fail "item $1 follows $item_d, which is not an item before it"
    if [ "${item_state[$item_d]}" = skipped ]; then item_wait_follows "$item_d"; else item_wait "$item_d"; fi
  done
}

# item_launch NAME: NAME's command started now.  Its subshell, with job
# control off again, keeps what it starts in its own group; the mark,
# exported, reaches every program it runs.
item_launch() {
  local item_n=$1 item_lf
  # Every runner's folder lies in the outermost one's TMPDIR, and an
  # item's TMPDIR is a number there, so that the paths in it stay short
  # however deep items run in items: a socket's path has at most 107
  # bytes.
  if [ -z "$item_logs" ]; then
    item_logs=$(mktemp -d "${NUMECHO_ITEMS_ROOT:-${TMPDIR:-/tmp}}/items.XXXXXX")
  fi
  item_lf=$(item_file "$item_n")
  item_counter=$((item_counter + 1))
  item_tag[$item_n]=${item_mark}_$item_counter
  item_tmp[$item_n]=$item_logs/$item_counter
  mkdir "${item_tmp[$item_n]}"
  item_began[$item_n]=$SECONDS
  item_state[$item_n]=running
  set -m
  # shellcheck disable=SC2030 # the item's own environment
  (
    set +m
    # item_exit, which the command may define, ends what it started and
    # has not waited for, should it end before it does.
    # A global, since errexit may leave item_launch before the trap runs.
    item_exit() { :; }
    item_own=$item_lf
    trap 'item_exit || true; times >"$item_own.times" || true' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    export "${item_tag[$item_n]}=1" NUMECHO_ITEM_PATH NUMECHO_WHY=$item_lf.why TMPDIR=${item_tmp[$item_n]}
    export NUMECHO_ITEMS_ROOT=${NUMECHO_ITEMS_ROOT:-${item_logs%/*}}
    NUMECHO_ITEM_PATH=$(item_path "$item_n")
    if [ -n "$item_live" ]; then exec > >(tee "$item_lf.log") 2>&1; else exec >"$item_lf.log" 2>&1; fi
    eval "${item_command[$item_n]}"
  ) </dev/null &
  item_pid[$item_n]=$!
  set +m
  item_running+=("$item_n")
}

# items_step: waits until an item ends or a second passes; says what
# ended, and stops what has outlasted its timeout.
items_step() {
  local pids=() n ended status=0 now
  [ ${#item_running[@]} -gt 0 ] || return 0
  for n in "${item_running[@]}"; do pids+=("${item_pid[$n]}"); done
  # The tick is waited for, never killed: a child that is killed between
  # its fork and its exec runs the script's own EXIT trap.
  if [ -z "$item_tick" ]; then
    sleep 1 &
    item_tick=$!
  fi
  ended=
  wait -n -p ended "${pids[@]}" "$item_tick" || status=$?
  if [ "$ended" = "$item_tick" ]; then
    item_tick=
  else
    for n in "${item_running[@]}"; do
      [ "${item_pid[$n]}" != "$ended" ] || { item_ended "$n" "$status"; break; }
    done
  fi
  now=$SECONDS
  for n in "${item_running[@]}"; do
    if [ -z "${item_killed[$n]:-}" ] && [ $((now - item_began[$n])) -ge "${item_limit[$n]}" ]; then
      item_killed[$n]=$now
      kill -TERM -- "-${item_pid[$n]}" 2>/dev/null || true
    elif [ -n "${item_killed[$n]:-}" ] && [ $((now - item_killed[$n])) -ge 10 ]; then
      kill -KILL -- "-${item_pid[$n]}" 2>/dev/null || true
    fi
  done
}

# item_sweep NAME: every process that still carries NAME's mark, ended;
# how many, said.
item_sweep() {
  local tag=${item_tag[$1]} pids left=() p round
  for round in 1 2 3 4 5 6 7 8 9 10 11; do
    pids=$(grep -lsz "^$tag=1\$" /proc/[0-9]*/environ | sed 's,^/proc/,,; s,/environ$,,') || true
    left=()
    for p in $pids; do [ "$p" = "$BASHPID" ] || left+=("$p"); done
    [ ${#left[@]} -gt 0 ] || return 0
    [ "$round" -gt 1 ] || echo "    $1 left ${#left[@]} processes running, ended now: $(ps -o comm= -p "$(IFS=,; echo "${left[*]}")" | tr '\n' ' ')"
    if [ "$round" -lt 11 ]; then kill -TERM "${left[@]}" 2>/dev/null || true; else kill -KILL "${left[@]}" 2>/dev/null || true; fi
    sleep 0.5
  done
}

# item_ended NAME STATUS [WHY]: NAME's verdict and log said, and counted.
item_ended() {
  local name=$1 status=$2 why=${3:-} file seconds cpu rest=() n
  file=$(item_file "$name")
  for n in "${item_running[@]}"; do [ "$n" = "$name" ] || rest+=("$n"); done
  item_running=(${rest[@]+"${rest[@]}"})
  # The group, and whatever of it left the group.
  kill -KILL -- "-${item_pid[$name]}" 2>/dev/null || true
  item_sweep "$name"
  seconds=$((SECONDS - item_began[$name]))
  cpu=$(item_cpu "$file.times")
  if [ -n "${item_killed[$name]:-}" ] && [ -z "$why" ]; then
    [ "$status" -ne 0 ] || status=1
    why="timed out after ${item_limit[$name]} s"
  fi
  if [ "$status" -eq 0 ]; then
    item_state[$name]=ok
    items_passed=$((items_passed + 1))
    item_results+=("ok $name $seconds $cpu")
    echo "ok $name ($seconds s)"
    [ -n "$item_live" ] || sed 's/^/    /' "$file.log"
    rm -rf "${item_tmp[$name]}" "$file.log" "$file.why" "$file.times"
    return 0
  fi
  item_state[$name]=failed
  items_failed=$((items_failed + 1))
  item_results+=("not-ok $name $seconds $cpu")
  [ -n "$item_live" ] || sed 's/^/    /' "$file.log"
  if [ -z "$why" ] && [ -s "$file.why" ]; then
    why=$(sed -n 's/^@ //p' "$file.why" | sed -n 1p)
    [ -n "$why" ] || why=$(sed -n '$p' "$file.why")
  fi
  if [ -z "$why" ]; then
    why=$(sed '/^[[:space:]]*$/d' "$file.log" | tail -n 1)
  fi
  why=${why:-status $status, and nothing said}
  echo "not ok $name: $why"
  # The script's own item, if it runs in one, fails for this reason.
  # shellcheck disable=SC2031 # the script's, not the item's
  [ -z "${NUMECHO_WHY:-}" ] || echo "@ $(item_path "$name"): $why" >>"$NUMECHO_WHY"
}

# item_cpu FILE: what `times` wrote in FILE, its children's user and system
# time, in whole seconds; ? where it wrote nothing, as when killed.
item_cpu() {
  local children
  [ -s "$1" ] || { echo '?'; return 0; }
  { read -r _ && read -r children; } <"$1" || { echo '?'; return 0; }
  awk '{ t = 0; for (i = 1; i <= NF; i++) { split($i, f, /[ms]/); t += f[1] * 60 + f[2] } printf "%d\n", t + 0.5 }' <<<"$children"
}

item_wait() {
  while [ "${item_state[$1]:-}" = running ]; do items_step; done
}
items_wait_all() {
  while [ ${#item_running[@]} -gt 0 ]; do items_step; done
}

# items_stop: every item still running ended, SIGTERM to its group
# and 10 s later SIGKILL, its log shown and it said "not ok NAME:
# stopped".  For the script's EXIT trap, which then says the count.
items_stop() {
  local n pids=() deadline
  [ ${#item_running[@]} -gt 0 ] || return 0
  # A second signal, as a wrapper sends one to the group after its child,
  # must not cut the ending short.
  trap '' INT TERM
  for n in "${item_running[@]}"; do
    pids+=("${item_pid[$n]}")
    kill -TERM -- "-${item_pid[$n]}" 2>/dev/null || true
  done
  deadline=$((SECONDS + 10))
  for n in "${pids[@]}"; do
    while [ $SECONDS -lt "$deadline" ] && kill -0 "$n" 2>/dev/null; do sleep 0.2; done
    kill -KILL -- "-$n" 2>/dev/null || true
  done
  items_untick
  for n in "${item_running[@]}"; do
    wait "${item_pid[$n]}" 2>/dev/null || true
    item_ended "$n" 1 "stopped, since ${item_stopped_by:-the script ended before it did}"
  done
}

# items_trap_signals: SIGINT and SIGTERM end the script as the shell
# would, through its EXIT trap, which says which one stopped the items.
item_stopped_by=
items_trap_signals() {
  trap 'item_stopped_by="the run was stopped by SIGINT"; exit 130' INT
  trap 'item_stopped_by="the run was stopped by SIGTERM"; exit 143' TERM
}

# items_untick: the last tick waited for, since it must not be killed and
# must not outlive the script.
items_untick() {
  [ -z "$item_tick" ] || wait "$item_tick" 2>/dev/null || true
  item_tick=
}

items_count() { echo "$items_passed passed, $items_failed failed"; }

# items_logs_kept: where the logs and folders of the items that failed
# are, said; the runner's folder removed if none did.
items_logs_kept() {
  [ -n "$item_logs" ] && [ -d "$item_logs" ] || return 0
  if [ -n "$(ls -A "$item_logs")" ]; then
    echo "the logs and TMPDIR of the items that failed are kept in $item_logs"
  else
    rmdir "$item_logs"
  fi
}

items_end() {
  items_wait_all
  items_untick
  items_count
  items_logs_kept
  if [ "$items_failed" -gt 0 ] || [ "$items_passed" -eq 0 ]; then exit 1; fi
  exit 0
}
