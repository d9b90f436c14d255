#!/usr/bin/env bash
# The suite's first test (the ctest fixture solver_sweep, which every test
# requires): removes what earlier runs of the suite left behind when they
# were stopped before their own clean-up (a test killed at ctest's time-out,
# a ctest stopped by SIGTERM or SIGKILL), and nothing else.
#
# Every memory cgroup, directory and file that a test makes is named
# solver-test-PID-... (or solver-test-PID alone, or solver-test-PID.EXT),
# PID being the test's own process (the driver: expect.sh, cgroup_runs.py,
# inject.py, ledger.py, or the unit test's process) while it runs. One whose
# PID no longer runs (see stale() below) is stale, and is removed here: a cgroup with every
# cgroup below it (the runs still in them, which only the test put there,
# are killed first), a directory with what it holds. One whose PID runs
# belongs to a run of the suite going on beside this one (another build
# tree's) and is left alone, as is whatever another user owns.
#
# Looked for: directly under each memory cgroup hierarchy's root (v1's
# memory hierarchy, v2's root, and v2's under a hybrid mount), under v1's
# freezer hierarchy (the frozen-run tests' cgroups), and directly
# in $TMPDIR, /tmp, /var/tmp and /dev/shm. Says what it removes; exits 0
# whatever it could not remove (saying so), since a stale name never
# collides with a live test's.
#
# usage: sweep.sh
set -u

uid=$(id -u)

# The boot's time, in seconds since the epoch, and the clock ticks of a
# process's start time in /proc/PID/stat.
boot=$(awk '$1 == "btime" { print $2 }' /proc/stat)
ticks=$(getconf CLK_TCK)

# stale PATH: whether PATH, an entry made at or before its modification
# time, is named as a test's whose PID no longer runs: no such process, or
# one that has ended and waits to be reaped (its parent gone with ctest), or
# one that started after PATH was made (the pid used again).
stale() {
  local name=${1##*/} stat fields made
  [[ $name =~ ^solver-test-([0-9]+)([-.]|$) ]] || return 1
  stat=$(cat "/proc/${BASH_REMATCH[1]}/stat" 2>/dev/null) || return 0
  # The fields after the command's closing parenthesis: the state first,
  # the start time 20th.
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[0]} != [ZX] ]] || return 0
  made=$(stat -c %Y -- "$1") || return 1
  [ $((boot + fields[19] / ticks)) -gt $((made + 1)) ]
}

# remove_cgroup DIR: kills what runs in DIR and in every cgroup below it,
# then removes them, innermost first; the kernel may take a moment to see
# a cgroup empty once its processes are reaped: tried for up to 10 s each.
remove_cgroup() {
  local dir pid tries
  while IFS= read -r dir; do
    if [ -e "$dir/cgroup.kill" ]; then
      echo 1 >"$dir/cgroup.kill" 2>/dev/null
    else
      while read -r pid; do
        kill -KILL "$pid" 2>/dev/null
      done <"$dir/cgroup.procs"
    fi
    # A frozen v1 freezer cgroup's processes die only once thawed.
    [ -e "$dir/freezer.state" ] && echo THAWED >"$dir/freezer.state" 2>/dev/null
    for ((tries = 0; tries < 100; tries++)); do
      rmdir "$dir" 2>/dev/null && break
      sleep 0.1
    done
    if [ -d "$dir" ]; then
      echo "sweep: could not remove the stale cgroup $dir"
    else
      echo "sweep: removed the stale cgroup $dir"
    fi
  done < <(find "$1" -depth -type d)
}

if [ "$uid" = 0 ]; then
  for root in /sys/fs/cgroup/memory /sys/fs/cgroup/freezer /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [ -e "$root/cgroup.procs" ] || continue
    for dir in "$root"/solver-test-*; do
      [ -d "$dir" ] && stale "$dir" && remove_cgroup "$dir"
    done
  done
fi

declare -A seen=()
for place in "${TMPDIR:-/tmp}" /tmp /var/tmp /dev/shm; do
  place=${place%/}
  if [ ! -d "$place" ] || [ -n "${seen[$place]-}" ]; then
    continue
  fi
  seen[$place]=1
  while IFS= read -r -d '' path; do
    stale "$path" || continue
    if rm -rf -- "$path"; then
      echo "sweep: removed the stale $path"
    else
      echo "sweep: could not remove the stale $path"
    fi
  done < <(find "$place" -mindepth 1 -maxdepth 1 -user "$uid" -name 'solver-test-*' -print0)
done
exit 0
