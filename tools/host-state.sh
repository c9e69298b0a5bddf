#!/usr/bin/env bash
# What a CI run must leave on the host as it found it: the folders that
# hold the system's own state, every entry by name and type (and /etc's
# files by their bytes, the subordinate ids among them), and no process
# of the run's own still running.  .ci/run takes the state once it has
# installed what its stages need, since changing /etc, /var/lib/dpkg and
# /var/lib/apt is what that step is for, and compares it once every stage
# has ended.
#
#   tools/host-state.sh take DIR        the host's state now, into DIR
#   tools/host-state.sh compare DIR     each change since, one line
#                                       "not ok host: ..." each; status 1
#                                       if there is one
#   tools/host-state.sh left PID        each process that PID started and
#                                       that still runs, one line "not ok
#                                       host: ..." each, then stopped;
#                                       status 1 if there is one
#
# left sees every process that PID started, a daemon's double fork
# included, only where PID is a child subreaper, as .ci/run makes itself:
# an orphan is then PID's child, not the machine's first process'.
. "$(dirname "$0")/../release/lib.sh"

# The places, and what is read of each: "sum" gives each file's SHA-256
# too.
places=(
  "/etc            sum"
  "/run            -"
  "/var/lib        -"
  "/usr/local      -"
  "/dev/shm        -"
  "/sys/fs/cgroup  -"
)
# What may change there in a run, as extended regular expressions on a
# listing's path, each with its reason.  In each cgroup hierarchy where
# the run is not at the top, whatever started it makes the cgroups beside
# the run's own for its other commands, and removes them, as they come and
# go; the run's own, and what is made under it, is the run's, and kept.
cgroup_rows=$(awk -F: '$3 != "/" { p = $3; sub("/[^/]*$", "", p); print p, $3 }' /proc/self/cgroup | LC_ALL=C sort -u)
ignored=$(awk '$1 != "" { print "^/sys/fs/cgroup(/[^/]+)?" $1 "/" }' <<<"$cgroup_rows" | paste -sd'|')
kept=$(awk '$1 != "" { print "^/sys/fs/cgroup(/[^/]+)?" $2 "(/|$)" }' <<<"$cgroup_rows" | paste -sd'|')

# listing: every entry of the places, "PATH TYPE [SUM]" with tabs between,
# sorted by path; a cgroup is its folders, each folder's files being the
# kernel's own.
listing() {
  local row place how
  # An entry that goes as it is read, such as the cgroup of a command
  # that has just ended, is not an error.
  for row in "${places[@]}"; do
    read -r place how <<<"$row"
    [ -e "$place" ] || continue
    if [ "$place" = /sys/fs/cgroup ]; then
      find "$place" \( -type d -o -type l \) -printf '%p\t%y\n' 2>/dev/null || true
    elif [ "$how" = sum ]; then
      find "$place" ! -type f -printf '%p\t%y\n' 2>/dev/null || true
      { find "$place" -type f -exec sha256sum {} + 2>/dev/null || true; } | awk '{ print substr($0, 67) "\tf\t" $1 }'
    else
      find "$place" -printf '%p\t%y\n' 2>/dev/null || true
    fi
  done | awk -F'\t' -v ignored="$ignored" -v kept="$kept" 'ignored == "" || $1 !~ ignored || (kept != "" && $1 ~ kept)' |
    LC_ALL=C sort -t$'\t' -k1,1
}

# compare BEFORE AFTER: "not ok host:" and the path for each entry made,
# gone or changed; one made or gone inside a folder that was made or gone
# with it is not said again.
compare() {
  LC_ALL=C join -t $'\t' -a1 -a2 -e - -o 0,1.2,1.3,2.2,2.3 "$1" "$2" |
    awk -F'\t' '
      $2 == "-" && $4 == "-" { next }
      $2 == "-" { kind = "made"; what = "made in the run (" $4 ")" }
      $4 == "-" { kind = "gone"; what = "gone in the run (it was " $2 ")" }
      $2 != "-" && $4 != "-" { if ($2 == $4 && $3 == $5) next; kind = "changed"; what = "changed in the run (" $2 " " $3 ", now " $4 " " $5 ")" }
      top != "" && index($1, top "/") == 1 && kind == top_kind && kind != "changed" { next }
      { top = $1; top_kind = kind; print "not ok host: " $1 " " what }'
}

# left PID: the processes that descend from PID and are still running,
# other than this one and those that lead from PID to it.
left() {
  local ps
  ps=$(ps -e -o pid=,ppid=,stat=,args=)
  awk -v top="$1" -v me=$$ '
    { pid = $1; parent[pid] = $2; stat[pid] = $3; $1 = $2 = $3 = ""; args[pid] = substr($0, 4) }
    END {
      for (p = me; p != "" && p != top; p = parent[p]) mine[p] = 1
      for (pid in parent) {
        if (pid == top || mine[pid] || stat[pid] ~ /^Z/) continue
        for (p = parent[pid]; p != "" && p != top && !mine[p] && p != 0; p = parent[p]) {}
        if (p == top) print pid, args[pid]
      }
    }' <<<"$ps" | LC_ALL=C sort -n
}
# stop PID...: each ended by SIGTERM, and by SIGKILL if it is still there
# after five seconds.
stop() {
  kill "$@" 2>/dev/null || true
  for _ in $(seq 25); do
    kill -0 "$@" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -KILL "$@" 2>/dev/null || true
}

case ${1:-}:$# in
take:2)
  mkdir -p "$2"
  listing >"$2/listing"
  ;;
compare:2)
  [ -f "$2/listing" ] || fail "$2 holds no state taken before"
  listing >"$2/now"
  changes=$(compare "$2/listing" "$2/now")
  [ -z "$changes" ] || { printf '%s\n' "$changes"; exit 1; }
  ;;
left:2)
  # A process that is ending as the run ends is given a moment.
  for _ in $(seq 10); do
    found=$(left "$2")
    [ -n "$found" ] || exit 0
    sleep 0.5
  done
  while read -r pid args; do echo "not ok host: left running: $pid: $args"; done <<<"$found"
  read -r -a pids <<<"$(cut -d' ' -f1 <<<"$found" | paste -sd' ')"
  stop "${pids[@]}"
  exit 1
  ;;
*)
  echo "usage: tools/host-state.sh take DIR | compare DIR | left PID" >&2
  exit 2
  ;;
esac
