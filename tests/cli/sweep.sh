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
# PID no longer runs is stale, and is removed here: a cgroup with every
# cgroup below it (the runs still in them, which only the test put there,
# are killed first), a directory with what it holds. One whose PID runs
# belongs to a run of the suite going on beside this one (another build
# tree's) and is left alone, as is whatever another user owns.
#
# Looked for: directly under each memory cgroup hierarchy's root (v1's
# memory hierarchy, v2's root, and v2's under a hybrid mount), and directly
# in $TMPDIR, /tmp, /var/tmp and /dev/shm. Says what it removes; exits 0
# whatever it could not remove (saying so), since a stale name never
# collides with a live test's.
#
# usage: sweep.sh
set -u

uid=$(id -u)

# stale NAME: whether NAME is a test's name whose PID no longer runs.
stale() {
  [[ $1 =~ ^solver-test-([0-9]+)([-.]|$) ]] || return 1
  [ ! -e "/proc/${BASH_REMATCH[1]}" ]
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
  for root in /sys/fs/cgroup/memory /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [ -e "$root/cgroup.procs" ] || continue
    for dir in "$root"/solver-test-*; do
      [ -d "$dir" ] && stale "${dir##*/}" && remove_cgroup "$dir"
    done
  done
fi

declare -A seen=()
for place in "${TMPDIR:-/tmp}" /tmp /var/tmp /dev/shm; do
  place=${place%/}
  [ -d "$place" ] && [ -z "${seen[$place]-}" ] || continue
  seen[$place]=1
  while IFS= read -r -d '' path; do
    stale "${path##*/}" || continue
    if rm -rf -- "$path"; then
      echo "sweep: removed the stale $path"
    else
      echo "sweep: could not remove the stale $path"
    fi
  done < <(find "$place" -mindepth 1 -maxdepth 1 -user "$uid" -name 'solver-test-*' -print0)
done
exit 0
