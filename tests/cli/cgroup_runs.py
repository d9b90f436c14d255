#!/usr/bin/env python3
"""Runs the solver in memory cgroups that this script makes for the case (with
`solver` in their names) and removes after it, and checks how runs share the
memory: none is killed, each answers exactly or is refused with the one-line
message before any output.

usage: cgroup_runs.py CASE SOLVER --figures=FIGURES [--emulator=WORD...]

CASE is one of:
  together        six runs started together in one cgroup that holds only
                  some of them at once but each alone: they take turns, and
                  every one answers NO; none is killed or refused
  waits           a run that fits only without a sibling that holds its
                  list (blocked on an answer that no one reads) waits for
                  it, and answers once the sibling ends
  no-wait         the same run with --no-wait is refused at once
  stopped         a stopped builder still counts: what it holds and has
                  claimed stay taken, so a run that does not fit beside it
                  is refused with --no-wait, waits without it (and answers
                  once the builder is continued and ends), and one that fits
                  builds; a stopped run that only waits holds no one up
  frozen          the same with the cgroup freezer (v1's freezer hierarchy,
                  or v2's cgroup.freeze): a frozen builder still counts (a
                  run that does not fit beside it is refused with --no-wait,
                  one that fits builds), and a frozen run that waits at the
                  head of the line holds no one up: a later run that fits
                  beside the builder answers at once; once thawed, every
                  run answers
  stranger        a run in another cgroup, and a run that fits beside the
                  sibling, answer at once while the sibling holds its list
  peak            the cgroup's peak charge during one run is its last growth's,
                  within the margin, above what an empty run charges
  checked-early   a list of 12 MiB that the cgroup cannot hold is refused
                  before its first element: the run charges no more than an
                  empty one
  unlimited-child a run in a cgroup without a limit inside a limited parent,
                  as containers nest them: the parent's limit binds
  nested          each limited level is a room of its own: in children of
                  300 MiB inside a parent of 512 MiB, a run of 2^25 elements
                  in child B, which its own cgroup would hold, is refused
                  with --no-wait by the parent's room, named by its limit,
                  while a sibling of the same size builds in child A
                  (stopped once its claim says it builds); once A has
                  answered, B's run builds
  finished        while a run writes its answer, its cgroup holds the finished
                  list: the pages past its last element were never taken
  no-lock         while the run's own cgroup directory is locked by another,
                  an empty input and lists below the checked size answer at
                  once: they take no lock
  squatted        12 runs of 2^25 elements of the user nobody, with no
                  runtime directory, in one 512 MiB cgroup, whose usual
                  ledger (TMPDIR's solver-65534) another user has taken (a
                  directory of root's, a symlink, a FIFO): every one answers,
                  none is killed, and the ledger is a directory of nobody's
                  beside the squat
  deleted         a builder stopped once its claim says it builds, in a
                  cgroup that holds one list, whose claims (then the whole
                  ledger) are deleted: continued, it publishes its claim
                  again, and a second run waits for it; none is killed

FIGURES is the build's solver_figures (cli/solver_figures.cpp): the memory
model's needs and margins that the cases expect are asked of it, for the
build and the machine they run on. Each --emulator=WORD adds a word to the
commands that run SOLVER and FIGURES. Exits 0 when
the case holds, 1 when it does not, 77 (skipped) without root or a writable
memory cgroup hierarchy.
"""

import argparse
import fcntl
import os
import re
import signal
import subprocess
import sys
import threading
import time

MIB = 1024 * 1024
# How long a run of a short list may take while another holds its cgroup's
# lock before it counts as waiting for it: room for an emulator on a busy
# machine.
LOCK_DEADLINE = 120
# The memory cgroup's refusal; its groups are the need, the room free and
# what other runs have claimed of it (None where they have not), in MiB.
REFUSAL = re.compile(
    r"solver: a list of [0-9]+ elements needs ([0-9]+) MiB while it is built; "
    r"the memory cgroup \(limit [0-9]+ MiB\) has ([0-9]+) MiB free"
    r"(?:, ([0-9]+) MiB of it claimed by other runs)?"
    r"(?:; without --no-wait it would wait for [0-9]+ MiB held by [0-9]+ other runs?)?\n")


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


class Hierarchy:
    """The writable memory cgroup hierarchy: v1 at /sys/fs/cgroup/memory, or
    v2 whose root lists the memory controller and hands it down to the
    cgroups made below it. A v2 root that does not hand it down (a
    container's own cgroup, which holds its processes) is left as it is:
    the case skips, saying why."""

    def __init__(self):
        if os.geteuid() != 0:
            skip("memory cgroups need root")
        if os.access("/sys/fs/cgroup/memory/cgroup.procs", os.W_OK):
            self.root, self.v1 = "/sys/fs/cgroup/memory", True
            return
        why = "no memory cgroup hierarchy: neither v1 at /sys/fs/cgroup/memory nor v2 " \
              "with the memory controller"
        for candidate in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified"):
            try:
                with open(f"{candidate}/cgroup.controllers", encoding="ascii") as listed:
                    if "memory" not in listed.read().split():
                        continue
                with open(f"{candidate}/cgroup.subtree_control", encoding="ascii") as control:
                    handed_down = "memory" in control.read().split()
            except OSError:
                continue
            if not handed_down:
                why = (f"{candidate}/cgroup.subtree_control does not hand the memory controller "
                       "down, and a cgroup that holds processes cannot")
            elif not os.access(candidate, os.W_OK):
                why = f"the cgroup v2 hierarchy at {candidate} is not writable"
            else:
                self.root, self.v1 = candidate, False
                return
        skip(why)


class Cgroup:
    """A memory cgroup made for the case, limited to limit_mib MiB unless that
    is None; inside `parent` when given. Under v2 runs go into leaves: a
    cgroup hands the memory controller down to its children (its
    cgroup.subtree_control) only once it has one, and holds no process
    from then on."""

    made = []

    def __init__(self, hierarchy, name, limit_mib=None, parent=None):
        self.hierarchy = hierarchy
        if parent is not None and not hierarchy.v1:
            parent.write("cgroup.subtree_control", "+memory")
        self.path = f"{parent.path if parent else hierarchy.root}/solver-test-{os.getpid()}-{name}"
        os.mkdir(self.path)
        Cgroup.made.append(self.path)
        if limit_mib is not None:
            self.write("memory.limit_in_bytes" if hierarchy.v1 else "memory.max",
                       str(limit_mib * MIB))
            if not hierarchy.v1:
                try:
                    self.write("memory.swap.max", "0")
                except OSError:
                    pass  # a kernel without swap accounting

    def write(self, name, text):
        with open(f"{self.path}/{name}", "w", encoding="ascii") as file:
            file.write(text)

    def read(self, name):
        with open(f"{self.path}/{name}", encoding="ascii") as file:
            return file.read()

    def peak(self):
        """The most the cgroup has charged since reset_peak(), in bytes; skips
        under v2 before Linux 5.19, which has no memory.peak."""
        if self.hierarchy.v1:
            return int(self.read("memory.max_usage_in_bytes"))
        if not os.path.exists(f"{self.path}/memory.peak"):
            skip("this kernel's cgroup v2 has no memory.peak (Linux 5.19 and later have it)")
        return int(self.read("memory.peak"))

    def reset_peak(self):
        """Starts the peak afresh (v1; v2 keeps it for the cgroup's life,
        which the case then makes anew)."""
        if self.hierarchy.v1:
            self.write("memory.max_usage_in_bytes", "0")
            return True
        return False

    def oom_kills(self):
        text = self.read("memory.oom_control" if self.hierarchy.v1 else "memory.events")
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key == "oom_kill":
                return int(value)
        return 0

    def enter(self):
        """Moves the calling process into the cgroup."""
        self.write("cgroup.procs", str(os.getpid()))

    @staticmethod
    def remove_all():
        # Innermost first; the kernel may take a moment to see a cgroup
        # empty, longer on a busy machine: tried for up to 10 s.
        for path in reversed(Cgroup.made):
            for _ in range(100):
                try:
                    os.rmdir(path)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    time.sleep(0.1)
            else:
                print(f"gave up removing {path} after 10 s")


# Every run a case starts, so that a case that ends early (a time-out, a
# failed check) ends them before its cgroups are removed: a cgroup that holds
# a process cannot be.
launched = []


def launch(command, cgroup, bufsize=-1, env=None):
    """Starts command inside cgroup, its standard streams pipes, with env
    as its environment where given."""
    run = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, bufsize=bufsize, env=env,
                           preexec_fn=cgroup.enter)
    launched.append(run)
    return run


def end_launched():
    """Ends every run still alive that a case started (a stopped one is
    continued, so that it can die), and reaps it."""
    for run in launched:
        if run.poll() is None:
            run.kill()
            os.kill(run.pid, signal.SIGCONT)
            run.wait()
    launched.clear()


def start(command, cgroup, query, env=None):
    """Starts command inside cgroup with query on its standard input."""
    return launch(command, cgroup, env=env), query


def finish(started, timeout=300):
    """Feeds every run its input at once, then reads the output of all of
    them together, each for up to timeout seconds; returns (status, stdout,
    stderr) of each. Read together, no answer that fills its pipe waits to
    be read while a sibling waits for its memory."""
    for run, query in started:
        run.stdin.write(query.encode())
        run.stdin.close()
        run.stdin = None  # communicate() reads what is left
    results = [None] * len(started)

    def drain(index, run):
        try:
            out, err = run.communicate(timeout=timeout)
            results[index] = (run.returncode, out.decode(), err.decode())
        except subprocess.TimeoutExpired as expired:
            results[index] = expired

    readers = [threading.Thread(target=drain, args=(index, run))
               for index, (run, _) in enumerate(started)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    for result in results:
        if isinstance(result, subprocess.TimeoutExpired):
            for other, _ in started:  # ended, so that their cgroups can go
                other.kill()
                other.wait()
            raise result
    return results


def run_once(command, cgroup, query, timeout=300):
    return finish([start(command, cgroup, query)], timeout)[0]


def judged(result):
    """'answered' (NO, exit 0), 'refused' (the message alone, exit 1), or what
    went wrong."""
    status, out, err = result
    if status == 0 and out == "NO\n" and err == "":
        return "answered"
    if status == 1 and out == "" and REFUSAL.fullmatch(err):
        return "refused"
    return f"unexpected: exit {status}, stdout {out[:40]!r}, stderr {err!r}"


class Figures:
    """The memory model's figures for the build under test on this machine,
    asked of its solver_figures tool (command: the tool, after any emulator
    words)."""

    def __init__(self, command):
        self.command = command

    def _lines(self, args):
        out = subprocess.run(self.command + [str(a) for a in args], check=True,
                             capture_output=True, text=True).stdout
        return [{name: int(value) for name, value in (pair.split("=") for pair in line.split())}
                for line in out.splitlines()]

    def of(self, n):
        """The figures of a list of n elements built from an empty list, as
        a dict: n, checked, touched, address, finished, margin,
        margin_address, need_mib, base_page, huge_page, processors (bytes
        unless named MiB)."""
        return self._lines([n])[0]

    def largest(self, room_mib):
        """The largest n whose list a memory cgroup with room_mib MiB free
        holds, its need and margin under touched pages (0 where none)."""
        return self._lines(["--largest", room_mib])[0]["largest"]


def case_together(hierarchy, command, figures):
    # 3 * 10^7 elements: 258 MiB touched at the last growth and a few MiB of
    # margin; a 384 MiB cgroup holds one of them at a time, not six.
    group = Cgroup(hierarchy, "together", 384)
    results = finish([start(command, group, "30000000 5") for _ in range(6)])
    verdicts = [judged(result) for result in results]
    print("runs:", ", ".join(verdicts))
    problems = [v for v in verdicts if v != "answered"]
    if group.oom_kills() != 0:
        problems.append(f"the cgroup's out-of-memory killer ended {group.oom_kills()} processes")
    return problems


# The ledger that the runs started here use: the one the program picks for
# root, unless SOLVER_RUNTIME_DIR points the runs elsewhere.
LEDGER = os.environ.get("SOLVER_RUNTIME_DIR", "") if os.environ.get(
    "SOLVER_RUNTIME_DIR", "").startswith("/") else "/run/solver"


def hold(command, cgroup):
    """Starts a run in cgroup that builds a list of 3 * 10^7 elements (240 MB)
    and returns once its answer has begun: it then holds the list, blocked on
    an answer that no one reads until release()."""
    run = launch(command, cgroup)
    run.stdin.write(b"30000000 60000000")
    run.stdin.close()
    run.stdin = None
    begun = run.stdout.read(4)
    if begun != b"YES\n":
        run.kill()
        raise RuntimeError(f"the holding run began its answer with {begun!r}")
    return run


def release(run, problems):
    """Reads the rest of a held run's answer and checks that it ended well."""
    out, err = run.communicate(timeout=300)
    if run.returncode != 0 or err != b"" or not out.endswith(b"30000000\n"):
        problems.append(f"the holding run: exit {run.returncode}, stderr {err[:80]!r}")


def waits_in_the_ledger(pid, timeout=120, builds="0", ledger=LEDGER):
    """Whether the run of `pid` shows, within `timeout` seconds, a claim that
    waits for its turn in `ledger` (its fourth field 0), or with
    builds="1" one that builds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            names = os.listdir(ledger)
        except OSError:
            names = []
        for name in names:
            if name.startswith(f"claim.{pid}."):
                try:
                    with open(f"{ledger}/{name}", encoding="ascii") as claim:
                        fields = claim.read().split(" ")
                except OSError:
                    continue
                if len(fields) >= 4 and fields[3] == builds:
                    return True
        time.sleep(0.01)
    return False


def fed(command, cgroup, query, env=None):
    """Starts command inside cgroup and writes query to its standard input,
    which it closes; returns the run as start() does."""
    run = start(command, cgroup, query, env)
    run[0].stdin.write(query.encode())
    run[0].stdin.close()
    run[0].stdin = None  # communicate() reads what is left
    return run


def verdict_of(run):
    """Reads what is left of a fed run's output and returns its verdict."""
    out, err = run[0].communicate(timeout=300)
    return judged((run[0].returncode, out.decode(), err.decode()))


def case_waits(hierarchy, command, figures):
    group = Cgroup(hierarchy, "waits", 384)
    problems = []
    holder = hold(command, group)
    waiter = fed(command, group, "30000000 5")
    if not waits_in_the_ledger(waiter[0].pid):
        problems.append("the second run never waited for its turn")
    if waiter[0].poll() is not None:
        problems.append(f"the second run ended while its sibling held the memory: "
                        f"exit {waiter[0].returncode}")
    release(holder, problems)
    verdict = verdict_of(waiter)
    if verdict != "answered":
        problems.append(f"the waiting run: {verdict}")
    if group.oom_kills() != 0:
        problems.append("the out-of-memory killer ran")
    return problems


def case_no_wait(hierarchy, command, figures):
    group = Cgroup(hierarchy, "nowait", 384)
    problems = []
    holder = hold(command, group)
    verdict = judged(run_once(command + ["--no-wait"], group, "30000000 5"))
    if verdict != "refused":
        problems.append(f"with --no-wait: {verdict}")
    release(holder, problems)
    return problems


def case_stopped(hierarchy, command, figures):
    group = Cgroup(hierarchy, "stopped", 384)
    problems = []
    holder = hold(command, group)
    os.kill(holder.pid, signal.SIGSTOP)
    waiter = None
    try:
        verdict = judged(run_once(command + ["--no-wait"], group, "30000000 5"))
        if verdict != "refused":
            problems.append(f"with --no-wait beside a stopped builder: {verdict}")
        verdict = judged(run_once(command, group, "1000000 5"))
        if verdict != "answered":
            problems.append(f"beside a stopped builder, with room: {verdict}")
        # It goes on when continued: a run that may wait waits for it.
        waiter = fed(command, group, "30000000 5")
        if not waits_in_the_ledger(waiter[0].pid):
            problems.append("the run beside a stopped builder never waited for its turn")
        # A stopped run that waits holds no one up: a later one that fits
        # beside the builder answers.
        os.kill(waiter[0].pid, signal.SIGSTOP)
        verdict = judged(run_once(command, group, "1000000 5"))
        if verdict != "answered":
            problems.append(f"behind a stopped waiting run: {verdict}")
        os.kill(waiter[0].pid, signal.SIGCONT)
    finally:
        os.kill(holder.pid, signal.SIGCONT)
    release(holder, problems)
    if waiter is not None:
        verdict = verdict_of(waiter)
        if verdict != "answered":
            problems.append(f"the run that waited for the stopped builder: {verdict}")
    if group.oom_kills() != 0:
        problems.append("the out-of-memory killer ran")
    return problems


class Freezer:
    """A cgroup that the freezer can freeze, for the runs of one memory
    cgroup `memory`: under v1 a cgroup of the freezer hierarchy of the case's
    own beside it, under v2 a leaf below it. Its runs go in by enter()."""

    def __init__(self, hierarchy, name, memory):
        self.v1 = hierarchy.v1
        if self.v1:
            if not os.access("/sys/fs/cgroup/freezer/cgroup.procs", os.W_OK):
                skip("no writable cgroup v1 freezer hierarchy at /sys/fs/cgroup/freezer")
            self.memory = memory
            self.path = f"/sys/fs/cgroup/freezer/solver-test-{os.getpid()}-{name}"
            os.mkdir(self.path)
            Cgroup.made.append(self.path)
        else:
            self.memory = Cgroup(hierarchy, name, parent=memory)
            self.path = self.memory.path
            if not os.path.exists(f"{self.path}/cgroup.freeze"):
                skip("this kernel's cgroup v2 has no cgroup.freeze (Linux 5.2 and later have it)")

    def enter(self):
        """Moves the calling process into the memory cgroup and the freezer."""
        self.memory.enter()
        if self.v1:
            with open(f"{self.path}/cgroup.procs", "w", encoding="ascii") as procs:
                procs.write(str(os.getpid()))

    def _set(self, frozen):
        name, text = ("freezer.state", "FROZEN" if frozen else "THAWED") if self.v1 else (
            "cgroup.freeze", "1" if frozen else "0")
        with open(f"{self.path}/{name}", "w", encoding="ascii") as control:
            control.write(text)
        # The kernel freezes each task in turn: waited for, on a busy machine.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(f"{self.path}/{'freezer.state' if self.v1 else 'cgroup.events'}",
                      encoding="ascii") as state:
                said = state.read()
            if (said.strip() == ("FROZEN" if frozen else "THAWED") if self.v1 else
                    f"frozen {int(frozen)}" in said.splitlines()):
                return
            time.sleep(0.01)
        raise RuntimeError(f"{self.path} did not become {'frozen' if frozen else 'thawed'}")

    def freeze(self):
        self._set(True)

    def thaw(self):
        self._set(False)


def case_frozen(hierarchy, command, figures):
    group = Cgroup(hierarchy, "frozen", 384)
    # Under v2 the runs go in leaves of the limited cgroup, which then holds
    # no process of its own.
    builder = Freezer(hierarchy, "frozen-builder", group)
    waiting = Freezer(hierarchy, "frozen-waiter", group)
    later = group if hierarchy.v1 else Cgroup(hierarchy, "frozen-later", parent=group)
    problems = []
    holder = hold(command, builder)
    builder.freeze()
    waiter = None
    try:
        verdict = judged(run_once(command + ["--no-wait"], later, "30000000 5"))
        if verdict != "refused":
            problems.append(f"with --no-wait beside a frozen builder: {verdict}")
        waiter = fed(command, waiting, "30000000 5")
        if not waits_in_the_ledger(waiter[0].pid):
            problems.append("the run beside a frozen builder never waited for its turn")
        waiting.freeze()
        # The frozen waiter is first in line; a later run that fits beside
        # the builder does not wait for it.
        try:
            verdict = judged(run_once(command, later, "1000000 5", timeout=60))
        except subprocess.TimeoutExpired:
            verdict = "still waiting after 60 s"
        if verdict != "answered":
            problems.append(f"behind a frozen waiting run: {verdict}")
    finally:
        waiting.thaw()
        builder.thaw()
    release(holder, problems)
    if waiter is not None:
        verdict = verdict_of(waiter)
        if verdict != "answered":
            problems.append(f"the run that waited for the frozen builder: {verdict}")
    if group.oom_kills() != 0:
        problems.append("the out-of-memory killer ran")
    return problems


def case_stranger(hierarchy, command, figures):
    group = Cgroup(hierarchy, "held", 384)
    other = Cgroup(hierarchy, "other", 384)
    problems = []
    holder = hold(command, group)
    for cgroup, query in ((other, "30000000 5"), (other, "300000 5"), (group, "1000000 5")):
        result = run_once(command, cgroup, query)
        if result != (0, "NO\n", ""):
            problems.append(f"{query!r} beside the holding run: {result!r}")
    release(holder, problems)
    return problems


def charge_of_run(hierarchy, command, name, limit_mib, query, verdict, problems):
    """Runs an empty input, then query, in a cgroup limited to limit_mib MiB,
    and returns how much more the query's run charged at its peak, in
    bytes; adds to problems where the empty run did not answer or the query
    was not `verdict`."""
    group = Cgroup(hierarchy, name, limit_mib)
    empty = run_once(command, group, "")
    base = group.peak()
    if not group.reset_peak():
        group = Cgroup(hierarchy, name + "-2", limit_mib)
    result = run_once(command, group, query)
    peak = group.peak()
    print(f"limit {limit_mib} MiB, input {query!r}: peak charge {peak / MIB:.1f} MiB, "
          f"{base / MIB:.1f} MiB for an empty input")
    if judged(empty) != "answered" or judged(result) != verdict:
        problems.append(f"runs: {judged(empty)}, {judged(result)}, expected answered, {verdict}")
    return peak - base


def case_peak(hierarchy, command, figures):
    # 3 * 2^23 elements: the last growth touches the old block and the copy
    # of it, 16 * 2^24 bytes, and the huge page of the appended element,
    # 258 MiB on x86-64; beside it what the margin counts.
    model = figures.of(25165824)
    growth = model["touched"]
    problems = []
    rise = charge_of_run(hierarchy, command, "peak", 1024, "25165824 5", "answered", problems)
    beside = MIB + model["base_page"] + model["margin"]
    if len(command) > 1:
        # Under an emulator, qemu-user's own memory (its translated code and
        # its map of the guest's pages) grows during the run too.
        beside += 2 * MIB
    if not growth <= rise <= growth + beside:
        problems.append(f"the run charged {rise} bytes, expected {growth} to "
                        f"{growth + beside}")
    return problems


def case_checked_early(hierarchy, command, figures):
    # 1572864 elements: 12 MiB of list, 18 MiB touched while it grows. A cgroup
    # with 16 MiB beyond an empty run cannot hold it; the check of each
    # growth alone would build blocks of 2, 4 and 8 MiB before refusing it.
    probe = Cgroup(hierarchy, "probe")
    run_once(command, probe, "")
    # A checked run killed while it holds its list (its answer begun, and
    # held back: the pipe is not read) leaves its claim to the next look at
    # the ledger, here the refused run's: a claim of another cgroup, which
    # holds that run up no moment.
    killed = launch(command, Cgroup(hierarchy, "stale"))
    killed.stdin.write(b"300000 1000000")
    killed.stdin.close()
    killed.stdin = None
    killed.stdout.read(4)
    killed.kill()
    killed.wait()
    problems = []
    rise = charge_of_run(hierarchy, command, "early", probe.peak() // MIB + 16, "1572864 5",
                         "refused", problems)
    # Building the blocks of 4 and 8 MiB takes 8 MiB and more; reading the
    # rooms and writing the message, a little (2 MiB under the sanitizers,
    # whose quarantine keeps what each look at the ledger frees: 200 ms of
    # looking again take 7 MiB more).
    if rise > 5 * MIB:
        problems.append(f"the refused run charged {rise / MIB:.1f} MiB more than an empty one: "
                        "it built part of the list first")
    return problems


def case_finished(hierarchy, command, figures):
    # 2^24 + 1 elements: 258 MiB touched at the last growth, a finished list
    # of 128 MiB and 8 bytes in a block of 256 MiB. While the run writes its
    # answer (held back here: the pipe is not read), the cgroup holds the
    # finished list alone: the old block is gone, and the pages past its
    # last element were never taken.
    group = Cgroup(hierarchy, "finished", 1024)
    run_once(command, group, "")
    base = int(group.read("memory.usage_in_bytes" if hierarchy.v1 else "memory.current"))
    n = (1 << 24) + 1
    model = figures.of(n)
    # Unbuffered, so that the first bytes read are all that is taken early.
    run = launch(command, group, bufsize=0)
    run.stdin.write(f"{n} {3 * n}".encode())
    run.stdin.close()
    run.stdin = None
    problems = []
    first = b""
    while len(first) < 4:  # the answer has begun: the list is finished
        chunk = run.stdout.read(4 - len(first))
        if not chunk:  # it ended first; the check of the answer below says so
            break
        first += chunk
    # The answer (32 MiB) cannot end before it is read: the run stays in its
    # writes, its list finished, until communicate() reads the rest.
    held = int(group.read("memory.usage_in_bytes" if hierarchy.v1 else "memory.current")) - base
    out, err = run.communicate(timeout=300)
    length = len(first) + len(out)
    print(f"while the answer is written the cgroup holds {held / MIB:.1f} MiB more than "
          f"after an empty run; answer of {length} bytes")
    # YES, n - 1 ones and the last element 2n + 1, each with its space, then k = n.
    if first != b"YES\n" or length != len(f"YES\n{2 * n + 1} \n{n}\n") + 2 * (n - 1):
        problems.append(f"the answer is not the list's: {first!r}, {length} bytes, {err!r}")
    # Below half-way from the finished list to its last growth: the list and
    # its last huge page, the heap blocks and the margin, and what the
    # sanitizers keep (7 MiB), but not the 128 MiB past the last element.
    finished = model["finished"]
    growth = model["touched"]
    if held > (finished + growth) // 2:
        problems.append(f"{held / MIB:.1f} MiB held while the answer is written, expected about "
                        f"{finished / MIB:.0f}: the pages past the last element were kept")
    return problems


def case_unlimited_child(hierarchy, command, figures):
    parent = Cgroup(hierarchy, "parent", 256)
    child = Cgroup(hierarchy, "child", None, parent)
    fits = run_once(command, child, "16777216 5")
    refused = run_once(command, child, "33554432 5")
    problems = []
    if judged(fits) != "answered":
        problems.append(f"2^24 elements: {judged(fits)}")
    if judged(refused) != "refused" or "(limit 256 MiB)" not in refused[2]:
        problems.append(f"2^25 elements: {judged(refused)}, expected a refusal by the parent's "
                        "limit")
    if parent.oom_kills() != 0:
        problems.append("the out-of-memory killer ran")
    return problems


def case_no_lock(hierarchy, command, figures):
    group = Cgroup(hierarchy, "nolock", 512)
    problems = []
    descriptor = os.open(group.path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        for query, answer in (("", "NO\n"), ("1000 5", "NO\n"), ("262143 5", "NO\n")):
            # A run that took the lock would wait for it, and then give up
            # with a message or never end: one that has not ended within
            # the (generous) deadline is waiting.
            try:
                result = run_once(command, group, query, LOCK_DEADLINE)
            except subprocess.TimeoutExpired:
                problems.append(f"input {query!r}: still running after {LOCK_DEADLINE} s, "
                                "waiting for the lock")
                continue
            if result != (0, answer, ""):
                problems.append(f"input {query!r}: {result!r}")
    finally:
        os.close(descriptor)
    return problems


def case_nested(hierarchy, command, figures):
    n = 1 << 25
    model = figures.of(n)
    need = model["need_mib"]
    # The scenario as the model states it on this machine: either child, and
    # the parent, holds one such list alone; the parent does not hold two.
    if not need <= 300 < 512 < 2 * need:
        skip(f"a list of {n} elements needs {need} MiB here: the cgroups of 300 and 512 MiB "
             "do not make the case")
    parent = Cgroup(hierarchy, "nested", 512)
    first = Cgroup(hierarchy, "child-a", 300, parent)
    second = Cgroup(hierarchy, "child-b", 300, parent)
    problems = []
    # A YES answer of 64 MiB that no one reads until A is released: built or
    # stopped in its build, A holds its claim throughout.
    builder = launch(command, first)
    builder.stdin.write(f"{n} {2 * n}".encode())
    builder.stdin.close()
    builder.stdin = None
    if not waits_in_the_ledger(builder.pid, builds="1"):
        problems.append("the run in child A never claimed its list")
        return problems
    os.kill(builder.pid, signal.SIGSTOP)
    try:
        status, out, err = run_once(command + ["--no-wait"], second, f"{n} 5")
    finally:
        os.kill(builder.pid, signal.SIGCONT)
    print(f"child B beside child A: exit {status}, {err.strip()}")
    refusal = REFUSAL.fullmatch(err)
    if status != 1 or out != "" or refusal is None:
        problems.append(f"child B beside child A: exit {status}, stdout {out[:40]!r}, "
                        f"stderr {err!r}, expected the parent's refusal")
    elif "(limit 512 MiB)" not in err or refusal.group(3) is None:
        problems.append(f"child B's refusal does not name the parent's room beside A's claim: "
                        f"{err!r}")
    elif int(refusal.group(1)) != need:
        problems.append(f"child B's refusal states a need of {refusal.group(1)} MiB, the model "
                        f"{need} MiB")
    out, err = builder.communicate(timeout=300)
    if builder.returncode != 0 or err != b"" or out != (
            b"YES\n" + b"1 " * (n - 1) + f"{n + 1} \n{n}\n".encode()):
        problems.append(f"the run in child A: exit {builder.returncode}, stderr {err[:80]!r}, "
                        f"an answer of {len(out)} bytes")
    verdict = judged(run_once(command + ["--no-wait"], second, f"{n} 5"))
    if verdict != "answered":
        problems.append(f"child B once A has answered: {verdict}")
    if parent.oom_kills() != 0:
        problems.append("the out-of-memory killer ran")
    return problems


def case_deleted(hierarchy, command, figures):
    import shutil
    import tempfile
    n = 1 << 25
    need = figures.of(n)["need_mib"]
    # One list fits, two do not.
    limit = need + 16
    problems = []
    own = tempfile.mkdtemp(prefix=f"solver-test-{os.getpid()}-deleted-", dir="/tmp")
    ledger = f"{own}/ledger"
    env = dict(os.environ, SOLVER_RUNTIME_DIR=ledger)

    def claims_only():
        for name in os.listdir(ledger):
            os.remove(f"{ledger}/{name}")

    try:
        for what, delete in (("its claims", claims_only),
                             ("the whole ledger", lambda: shutil.rmtree(ledger))):
            group = Cgroup(hierarchy, f"deleted-{len(problems)}-{what.split()[-1]}", limit)
            # A YES answer of 64 MiB that no one reads yet: the builder keeps
            # its claim while it holds its list.
            builder = launch(command, group, env=env)
            builder.stdin.write(f"{n} {2 * n}".encode())
            builder.stdin.close()
            builder.stdin = None
            if not waits_in_the_ledger(builder.pid, builds="1", ledger=ledger):
                problems.append(f"{what}: the builder never claimed its list")
                continue
            os.kill(builder.pid, signal.SIGSTOP)
            delete()
            os.kill(builder.pid, signal.SIGCONT)
            if not waits_in_the_ledger(builder.pid, builds="1", ledger=ledger):
                problems.append(f"{what} deleted: the builder never published its claim again")
            second = fed(command, group, f"{n} 5", env)
            if not waits_in_the_ledger(second[0].pid, ledger=ledger):
                problems.append(f"{what} deleted: the second run never waited for its turn")
            out, err = builder.communicate(timeout=300)
            if builder.returncode != 0 or err != b"" or out != (
                    b"YES\n" + b"1 " * (n - 1) + f"{n + 1} \n{n}\n".encode()):
                problems.append(f"{what} deleted: the builder: exit {builder.returncode}, "
                                f"stderr {err[:80]!r}, an answer of {len(out)} bytes")
            verdict = verdict_of(second)
            print(f"{what} deleted: the second run {verdict}")
            if verdict not in ("answered", "refused"):
                problems.append(f"{what} deleted: the second run: {verdict}")
            if group.oom_kills() != 0:
                problems.append(f"{what} deleted: the out-of-memory killer ran")
    finally:
        shutil.rmtree(own)
    return problems


# The user whose runs case_squatted starts.
NOBODY = 65534


def case_squatted(hierarchy, command, figures):
    import shutil
    import stat
    import tempfile
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        skip("needs setpriv (Debian package util-linux) to start runs as the user nobody")
    if os.path.exists(f"/run/user/{NOBODY}"):
        skip(f"/run/user/{NOBODY} exists: the user nobody has a runtime directory here")
    problems = []
    # What nobody must reach lies in a directory of the case's own under
    # /tmp, mode 0755 on its way: the checkout may sit under a 0700 one. Its
    # temporary directories are sticky and open to all, as /tmp is.
    own = tempfile.mkdtemp(prefix=f"solver-test-{os.getpid()}-squatted-", dir="/tmp")
    try:
        os.chmod(own, 0o755)
        program = f"{own}/solver"
        shutil.copy(command[-1], program)
        os.chmod(program, 0o755)
        squats = (("a directory of root's", lambda path: os.mkdir(path, 0o700)),
                  ("a symlink", lambda path: os.symlink(own, path)),
                  ("a FIFO", lambda path: os.mkfifo(path, 0o600)))
        # The three squats side by side, each in a temporary directory and
        # a cgroup of its own.
        started, places = [], []
        for index, (name, squat) in enumerate(squats):
            temporary = f"{own}/tmp{index}"
            os.mkdir(temporary)
            os.chmod(temporary, 0o1777)
            squat(f"{temporary}/solver-{NOBODY}")
            group = Cgroup(hierarchy, f"squatted-{index}", 512)
            nobody = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                      shutil.which("env"), "-i", f"TMPDIR={temporary}"] + command[:-1] + [program]
            started += [start(nobody, group, "33554432 5") for _ in range(12)]
            places.append((name, temporary, group))
        results = finish(started)
        for index, (name, temporary, group) in enumerate(places):
            verdicts = [judged(result) for result in results[12 * index:12 * index + 12]]
            print(f"squatted by {name}:", ", ".join(verdicts))
            problems += [f"squatted by {name}: {v}" for v in verdicts if v != "answered"]
            if group.oom_kills() != 0:
                problems.append(f"squatted by {name}: the out-of-memory killer ended "
                                f"{group.oom_kills()} processes")
            ledgers = [entry for entry in os.listdir(temporary)
                       if entry.startswith(f"solver-{NOBODY}.")]
            owners = [os.lstat(f"{temporary}/{entry}").st_uid for entry in ledgers]
            if not ledgers or any(owner != NOBODY for owner in owners):
                problems.append(f"squatted by {name}: beside the squat {ledgers}, owners {owners}")
            mode = os.lstat(f"{temporary}/solver-{NOBODY}").st_mode
            if (name == "a FIFO") != stat.S_ISFIFO(mode):
                problems.append(f"squatted by {name}: the squat became {oct(mode)}")
    finally:
        shutil.rmtree(own)
    return problems


CASES = {
    "together": case_together,
    "waits": case_waits,
    "no-wait": case_no_wait,
    "stopped": case_stopped,
    "frozen": case_frozen,
    "stranger": case_stranger,
    "peak": case_peak,
    "checked-early": case_checked_early,
    "unlimited-child": case_unlimited_child,
    "nested": case_nested,
    "finished": case_finished,
    "no-lock": case_no_lock,
    "squatted": case_squatted,
    "deleted": case_deleted,
}


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("solver")
    parser.add_argument("--figures", required=True)
    parser.add_argument("--emulator", action="append", default=[])
    # Stopped by SIGTERM, the case's clean-up still runs.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    args = parser.parse_args()
    hierarchy = Hierarchy()
    try:
        problems = CASES[args.case](hierarchy, args.emulator + [args.solver],
                                    Figures(args.emulator + [args.figures]))
    finally:
        end_launched()
        Cgroup.remove_all()
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
