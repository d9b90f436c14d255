#!/usr/bin/env python3
"""Runs the suite's sweep (cli/sweep.sh) over leftovers of stopped tests made
here, and checks that it removes each stale one and nothing else.

usage: sweep_cases.py SWEEP

In a TMPDIR of this script's own (solver-test-PID-sweep under /tmp, PID
this script's pid): entries named for a pid that has ended, or whose
process has ended and waits to be reaped, or that was made before its pid's
process started (the pid taken again), are removed, directories with what
they hold; those of a live test, of another user or of other names are
kept. As root, a memory cgroup named for an ended pid, with a cgroup below
it and a process in that one, is removed with the process, and so is a
frozen v1 freezer cgroup with its process. Exits 0 when
every case holds, 1 when one does not.
"""

import os
import subprocess
import sys
import time

# Another user's, whose entries the sweep leaves alone.
NOBODY = 65534
failures = []


def check(what, holds):
    if not holds:
        failures.append(what)
        print(f"FAIL: {what}")


def ended_pid():
    """A pid whose process has ended and been reaped."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def memory_root():
    """The memory cgroup hierarchy's root that the sweep looks in, or None."""
    for root in ("/sys/fs/cgroup/memory", "/sys/fs/cgroup"):
        if os.access(os.path.join(root, "cgroup.procs"), os.W_OK):
            return root
    return None


def wait_until(condition, seconds=60):
    """Whether `condition` holds within `seconds`, looked at again and again."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def main():
    sweep = sys.argv[1]
    me = os.getpid()
    own = os.path.join("/tmp", f"solver-test-{me}-sweep")
    os.mkdir(own, 0o755)
    dead = ended_pid()
    # A child that has ended but is not reaped (a zombie) until the end.
    zombie = subprocess.Popen(["true"])
    os.waitid(os.P_PID, zombie.pid, os.WEXITED | os.WNOWAIT)
    removed = [f"solver-test-{dead}-dir", f"solver-test-{dead}", f"solver-test-{dead}.txt",
               f"solver-test-{zombie.pid}-zombie", f"solver-test-{me}-before-its-pid"]
    files = {f"solver-test-{dead}", f"solver-test-{dead}.txt"}
    # Looked for only directly in each place, not below.
    kept = [f"solver-test-{me}-live", f"solver-test-{dead}x", f"solver-tests-{dead}",
            f"solver-test-{me}-live/solver-test-{dead}-below"]
    cgroup = frozen = None
    sleeper = frozen_sleeper = None
    try:
        for name in removed + kept:
            path = os.path.join(own, name)
            if name in files:
                open(path, "w").close()
            else:
                os.mkdir(path)
        with open(os.path.join(own, f"solver-test-{dead}-dir", "inside"), "w") as inside:
            inside.write("left behind\n")
        # Named for a live pid, but made long before that process started.
        os.utime(os.path.join(own, f"solver-test-{me}-before-its-pid"), (978307200, 978307200))
        if os.geteuid() == 0:
            others = f"solver-test-{dead}-another-users"
            os.mkdir(os.path.join(own, others))
            os.chown(os.path.join(own, others), NOBODY, NOBODY)
            kept.append(others)
            root = memory_root()
            if root is not None:
                cgroup = os.path.join(root, f"solver-test-{dead}-cgroup")
                os.makedirs(os.path.join(cgroup, "below"))
                sleeper = subprocess.Popen(["sleep", "600"])
                with open(os.path.join(cgroup, "below", "cgroup.procs"), "w") as procs:
                    procs.write(f"{sleeper.pid}\n")
            # A frozen v1 freezer cgroup, whose run dies only once thawed.
            if os.access("/sys/fs/cgroup/freezer/cgroup.procs", os.W_OK):
                frozen = f"/sys/fs/cgroup/freezer/solver-test-{dead}-frozen"
                os.mkdir(frozen)
                frozen_sleeper = subprocess.Popen(["sleep", "600"])
                with open(os.path.join(frozen, "cgroup.procs"), "w") as procs:
                    procs.write(f"{frozen_sleeper.pid}\n")
                with open(os.path.join(frozen, "freezer.state"), "w") as state:
                    state.write("FROZEN\n")
        swept = subprocess.run(["bash", sweep], env=dict(os.environ, TMPDIR=own),
                               capture_output=True, text=True, timeout=600)
        print(swept.stdout, end="")
        check(f"the sweep exits 0, not {swept.returncode}", swept.returncode == 0)
        for name in removed:
            check(f"{name} is removed", not os.path.lexists(os.path.join(own, name)))
        for name in kept:
            check(f"{name} is kept", os.path.lexists(os.path.join(own, name)))
        if cgroup is not None:
            check("the stale cgroup is removed", not os.path.exists(cgroup))
            check("the run in the stale cgroup is killed",
                  wait_until(lambda: sleeper.poll() is not None))
        if frozen is not None:
            check("the stale frozen cgroup is removed", not os.path.exists(frozen))
            check("the run in the stale frozen cgroup is killed",
                  wait_until(lambda: frozen_sleeper.poll() is not None))
    finally:
        if frozen is not None and os.path.isdir(frozen):
            with open(os.path.join(frozen, "freezer.state"), "w") as state:
                state.write("THAWED\n")
        for run in (sleeper, frozen_sleeper):
            if run is not None and run.poll() is None:
                run.kill()
                run.wait()
        for directory in ((os.path.join(cgroup, "below"), cgroup) if cgroup else ()) + (
                (frozen,) if frozen else ()):
            if os.path.isdir(directory):
                wait_until(lambda d=directory: rmdir_quietly(d), 10)
        zombie.wait()
        subprocess.run(["rm", "-rf", "--", own], check=False)
    return 1 if failures else 0


def rmdir_quietly(path):
    """Whether the directory `path` could be removed."""
    try:
        os.rmdir(path)
        return True
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
