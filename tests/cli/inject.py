#!/usr/bin/env python3
"""Runs the solver with one system call failed at a time, under
`strace -f -o /dev/null -e inject=SYSCALL:error=ERRNO[:when=K]` (and -P PATH
where the failure must hit one file), attached once the program has started
and waits for its input, and checks that each run gives
the exact answer (byte-exact standard output, nothing on standard error,
exit 0), or the one line whose words state the real cause, never a signal,
a truncated answer, or the wait for a lock that no run holds. (Only a write
of the answer itself that fails leaves the answer's start before that line,
as exit status 1 says.)

usage: inject.py GROUP SOLVER [--sanitized]

GROUP is the first word of the rows to run (one of GROUPS below). Rows that
need a memory limit run in a memory cgroup that this script makes
(solver-test-PID-inject-ROW, after this script's pid, as a later run of the
suite removes it were this one stopped first: tests/cli/sweep.sh) directly
under the hierarchy's root, limited to 256 MiB, and removes after the row. --sanitized says that SOLVER is built
with the sanitizers, whose own allocator maps what the program's heap
takes: the rows that fail every mmap after the start skip there.

Exits 0 when every row holds, 1 when one does not, 77 (skipped) where
strace cannot trace (ptrace not allowed) or, for the rows that need one, a
memory cgroup cannot be made (not root, no writable hierarchy).
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
# The template of a row that fails the calls on the claim file of its own
# ledger ("beside_a_claim").
CLAIM = "{claim}"

GROUPS = ("mremap", "madvise", "mmap", "mincore", "flock", "ledger", "openat", "read", "limits",
          "vmsplice")

SMALL, YES = "3 8", "YES\n1 1 6 \n3\n"
FITS, NO = "16777216 5", "NO\n"  # 2^24 elements: fits in 256 MiB
BEYOND = "16777217 5"            # 2^24 + 1: refused in 256 MiB
CGROUP_MIB = 256
# Checked lists whose YES answers go to a pipe (600 kB, within the pipe of
# 1 MiB that the program asks for, and 2 MB, past it), their runs of ones
# spliced into it.
SPLICED, LONGER = "300000 1000000", "1000000 3000000"
SPLICED_ONES = "1 " * 299999
SPLICED_YES = "YES\n" + SPLICED_ONES + "700001 \n300000\n"
LONGER_YES = "YES\n" + "1 " * 999999 + "2000001 \n1000000\n"
WRITE_EIO = "solver: cannot write the answer to standard output: Input/output error"
# A mapping's call: mmap, or on 32-bit systems mmap2 (which "?" lets strace
# pass over where the system has none).
MMAP = "mmap,?mmap2"


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


class Hierarchy:
    """The writable memory cgroup hierarchy, its version, and the names of
    its files."""

    def __init__(self):
        self.root = None
        if os.geteuid() != 0:
            self.why = "memory cgroups need root"
            return
        self.why = "no writable memory cgroup hierarchy whose root hands the memory controller down"
        if os.access("/sys/fs/cgroup/memory/cgroup.procs", os.W_OK):
            self.root, self.v1 = "/sys/fs/cgroup/memory", True
        else:
            for candidate in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified"):
                try:
                    with open(f"{candidate}/cgroup.subtree_control", encoding="ascii") as control:
                        handed_down = "memory" in control.read().split()
                except OSError:
                    continue
                if handed_down and os.access(f"{candidate}/cgroup.procs", os.W_OK):
                    self.root, self.v1 = candidate, False
                    break
        if self.root is None:
            return
        self.version = "v1" if self.v1 else "v2"
        self.limit = "memory.limit_in_bytes" if self.v1 else "memory.max"
        self.usage = "memory.usage_in_bytes" if self.v1 else "memory.current"


class Cgroup:
    """A leaf memory cgroup of the row's own, limited to `mib` MiB without
    swap, removed by remove()."""

    def __init__(self, hierarchy, name, mib):
        self.path = f"{hierarchy.root}/solver-test-{os.getpid()}-inject-{name}"
        os.mkdir(self.path)
        try:
            self.write(hierarchy.limit, str(mib * MIB))
            for swap in ("memory.memsw.limit_in_bytes", "memory.swap.max"):
                if os.path.exists(f"{self.path}/{swap}"):
                    self.write(swap, str(mib * MIB) if hierarchy.v1 else "0")
        except OSError:
            self.remove()
            raise

    def write(self, name, text):
        with open(f"{self.path}/{name}", "w", encoding="ascii") as file:
            file.write(text)

    def enter(self):
        """Moves the calling process (a child about to start strace) in."""
        self.write("cgroup.procs", str(os.getpid()))

    def remove(self):
        # The run has been reaped; the kernel may take a moment to see the
        # cgroup empty.
        for _ in range(100):
            try:
                os.rmdir(self.path)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.05)
        print(f"could not remove {self.path}")


# The system files that a checked list's run reads, as paths with the
# cgroup's directory ({cgroup}), the hierarchy's root ({root}) and the names
# of the limit and usage files ({limit}, {usage}) to fill in.
SYSTEM_FILES = (
    "/proc/self/mountinfo",
    "/proc/self/cgroup",
    "{cgroup}/{limit}",
    "{cgroup}/{usage}",
    "{cgroup}/memory.stat",
    "{root}/{limit}",
    "/proc/meminfo",
)


def answer(stdout):
    """The exact answer: stdout, nothing on stderr, exit 0."""
    return {"status": 0, "stdout": stdout, "stderr": []}


def refusal(line):
    """Exit 1, nothing on stdout, and the one line on stderr (a pattern)."""
    return {"status": 1, "stdout": "", "stderr": [line]}


def lost_turn(what, reason):
    """Exit 1, nothing on stdout, and the one line that says which call of
    the ledger failed: a run that cannot take its turn does not build beside
    runs that it cannot see."""
    elements = FITS.split()[0]
    return refusal(f"solver: {what} /\\S*: {re.escape(reason)}; a list of {elements} elements "
                   "is not built without its turn")


def unreadable(path, reason, query=FITS):
    elements = query.split()[0]
    return refusal(f"solver: cannot read the memory limit in {re.escape(path)}: "
                   f"{re.escape(reason)}; a list of {elements} elements is not built without it")


def rows():
    """Every row: (group, name, injection, path, query, needs a cgroup,
    expected). `injection` is strace's SYSCALL:error=ERRNO[:when=K] (or
    :retval=0 for a read that ends at once, a file cut short before its
    first byte), K counted from the program's start, or None for a run
    without strace; `path` the -P path or None; `expected` a dict of
    status, stdout and stderr patterns, or a function of the hierarchy and
    the path that returns one."""
    table = []

    def row(group, name, injection, query, expected, path=None, cgroup=True):
        table.append((group, name, injection, path, query, cgroup, expected))

    # The memory path. A move or an advice that the kernel refuses changes
    # nothing of the answer.
    for err in ("EFAULT", "ENOMEM"):
        row("mremap", err, f"mremap:error={err}", FITS, answer(NO))
    for err in ("EINVAL", "ENOMEM", "EPERM", "ENOSYS"):
        row("madvise", err, f"madvise:error={err}", FITS, answer(NO))
    row("mincore", "ENOMEM", "mincore:error=ENOMEM", FITS, answer(NO))
    # Every mapping after the start fails: out of memory is said as such; a
    # mapping that a sandbox denies is named as what it is. A list below the
    # checked size takes no mapping of its own.
    row("mmap", "ENOMEM", f"{MMAP}:error=ENOMEM", FITS,
        refusal("solver: a list of 16777216 elements does not fit in memory"), cgroup=False)
    for err, reason in (("EPERM", "Operation not permitted"),
                        ("ENOSYS", "Function not implemented"),
                        ("EINVAL", "Invalid argument")):
        row("mmap", err, f"{MMAP}:error={err}", FITS,
            refusal(f"solver: cannot map memory for a list of 16777216 elements: "
                    f"{re.escape(reason)}"), cgroup=False)
    row("mmap", "ENOMEM_small_list", f"{MMAP}:error=ENOMEM", SMALL,
        answer(YES), cgroup=False)

    # The lock path: a lock call that fails is not a lock held elsewhere,
    # and one that is held for a moment is waited for.
    row("flock", "EINTR", "flock:error=EINTR", FITS,
        lost_turn("cannot lock", "Interrupted system call"))
    row("flock", "EINTR_once", "flock:error=EINTR:when=1", FITS, answer(NO))
    row("flock", "ENOLCK", "flock:error=ENOLCK", FITS,
        lost_turn("cannot lock", "No locks available"))
    # (strace names EWOULDBLOCK by its other name, EAGAIN: the same number.)
    row("flock", "EWOULDBLOCK_for_a_moment", "flock:error=EAGAIN:when=1..3", FITS,
        answer(NO))

    # The ledger: a claim that cannot be published, or a listing of the
    # claims that fails, is said, and the list is not built; an interrupted
    # read is tried again a bounded number of times.
    row("ledger", "pwrite64_EIO", "pwrite64:error=EIO", FITS,
        lost_turn("cannot publish a claim in", "Input/output error"))
    row("ledger", "pwrite_ENOSPC", "/^pwrite(64)?$:error=ENOSPC", FITS,
        lost_turn("cannot publish a claim in", "No space left on device"))
    # A write cut short, with no errno of its own, is a full file system.
    row("ledger", "pwrite64_short", "pwrite64:retval=1", FITS,
        lost_turn("cannot publish a claim in", "No space left on device"))
    row("ledger", "getdents64_EIO", "getdents64:error=EIO", FITS,
        lost_turn("cannot read the claims in", "Input/output error"))
    # (A row whose name starts with "beside_a_claim" runs with a ledger of
    # its own that holds one claim, of a run that has died; "beside_a_fifo",
    # one that holds a FIFO named like a claim; "through_a_link", a ledger
    # reached through a symbolic link.)
    row("ledger", "beside_a_claim_read_EINTR_always", "read:error=EINTR", FITS,
        lost_turn("cannot read the claim", "Interrupted system call"), CLAIM)
    row("ledger", "beside_a_claim", None, FITS, answer(NO))
    row("ledger", "beside_a_fifo", None, FITS, answer(NO))
    row("ledger", "through_a_link", None, FITS,
        refusal(r"solver: /\S* is a symlink, which is not followed; set SOLVER_RUNTIME_DIR to a "
                r"directory that only this user can open"))

    # The system files: a checked list is refused naming the file and the
    # reason; a list below the checked size reads none of them.
    failures = (("openat", "EACCES", "error=EACCES", "Permission denied"),
                ("openat", "ENOENT", "error=ENOENT", "No such file or directory"),
                ("openat", "EMFILE", "error=EMFILE", "Too many open files"),
                ("read", "EIO", "error=EIO", "Input/output error"),
                ("read", "short", "retval=0", "unexpected contents"))
    for syscall, name, effect, reason in failures:
        for template in SYSTEM_FILES:
            label = template.replace("{cgroup}", "cgroup").replace("{root}", "root")
            label = re.sub(r"[^A-Za-z0-9]+", "_", label.format(limit="limit", usage="usage"))
            label = label.strip("_")

            def expected(hierarchy, path, reason=reason, name=name, template=template,
                         syscall=syscall):
                # v2's root cgroup has no memory.max, and a file that does
                # not exist states no limit; but a container's root may have
                # one, so one that cannot be opened for another reason is a
                # limit that cannot be read. Nothing is read from it.
                if not hierarchy.v1 and template == "{root}/{limit}":
                    if syscall == "openat" and name != "ENOENT":
                        return unreadable(path, reason)
                    return answer(NO)
                return unreadable(path, reason)

            row(syscall, f"{name}_{label}", f"{syscall}:{effect}", FITS, expected, template)
            row(syscall, f"{name}_{label}_small_list", f"{syscall}:{effect}", SMALL, answer(YES),
                template)

    # The answer's splice into the pipe on standard output. A splice that is
    # missing, refused, interrupted for ever or cut off after its first call
    # leaves the rest to the writes, which give the exact answer; one
    # interrupted once is tried again. (An injected EPIPE comes without the
    # SIGPIPE of a reader that has gone: the reader is still there.) A write
    # of the answer that fails says so in one line, after what went before
    # it: "YES" and the spliced ones, where it is the last.
    for err in ("EINTR", "EPIPE", "EAGAIN", "ENOMEM", "EFAULT", "EINVAL", "EBADF", "ENOSYS",
                "EPERM"):
        row("vmsplice", err, f"vmsplice:error={err}", SPLICED, answer(SPLICED_YES), cgroup=False)
    row("vmsplice", "EINTR_once", "vmsplice:error=EINTR:when=1", SPLICED, answer(SPLICED_YES),
        cgroup=False)
    row("vmsplice", "ENOMEM_after_the_first", "vmsplice:error=ENOMEM:when=2+", LONGER,
        answer(LONGER_YES), cgroup=False)
    row("vmsplice", "write_EIO_before_the_splice", "write:error=EIO:when=1", SPLICED,
        {"status": 1, "stdout": "", "stderr": [re.escape(WRITE_EIO)]}, cgroup=False)
    row("vmsplice", "write_EIO_after_the_splice", "write:error=EIO:when=2", SPLICED,
        {"status": 1, "stdout": "YES\n" + SPLICED_ONES, "stderr": [re.escape(WRITE_EIO)]},
        cgroup=False)

    # The kernel's own limit on descriptors: none is left for the ledger's
    # directories, which are opened first, and a run that cannot keep its
    # ledger is refused rather than built as if alone.
    row("limits", "no_descriptor_left", None, BEYOND,
        refusal(r"solver: the ledger of runs cannot be kept in /\S*: cannot open /: Too many "
                r"open files; set SOLVER_RUNTIME_DIR to a directory that only this user can "
                r"open"))
    row("limits", "no_descriptor_left_small_list", None, SMALL, answer(YES))
    # Without an injection: the cgroup's limit as it is read.
    row("limits", "fits", None, FITS, answer(NO))
    row("limits", "refused", None, BEYOND,
        refusal(r"solver: a list of 16777217 elements needs 2[5-7][0-9] MiB while it is built; "
                r"the memory cgroup \(limit 256 MiB\) has [0-9]+ MiB free"))
    return table


def blocked_on_input(run):
    """Waits until `run` has started and waits for its standard input (a
    pipe that nothing has been written to yet): its start is over. False
    where it ended first."""
    while run.poll() is None:
        try:
            with open(f"/proc/{run.pid}/wchan", encoding="ascii") as wchan:
                if "pipe" in wchan.read():
                    return True
            with open(f"/proc/{run.pid}/syscall", encoding="ascii") as syscall:
                # read(0, ...) on x86-64.
                if syscall.read().startswith("0 0x0 "):
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False


def attach(pid, injection, paths):
    """Starts strace on the running process `pid`, failing the calls that
    `injection` names (on `paths` alone where given), and returns it once
    it has attached; raises RuntimeError with strace's words where it
    cannot."""
    command = ["strace", "-f", "-o", "/dev/null"]
    for path in paths:
        command += ["-P", path]
    command += ["-e", f"inject={injection}", "-p", str(pid)]
    tracer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    said = []
    for line in tracer.stderr:
        said.append(line.decode(errors="replace").strip())
        if re.search(rf"Process {pid} attached", said[-1]):
            return tracer
    tracer.wait()
    raise RuntimeError("; ".join(said) or f"strace exited {tracer.returncode}")


def traceable():
    """Why strace cannot attach to a program here, or None."""
    try:
        probe = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    except OSError as error:
        return f"cannot start a probe: {error}"
    try:
        blocked_on_input(probe)
        attach(probe.pid, "write:error=EIO", []).stderr.close()
    except OSError as error:
        return f"strace does not run: {error}"
    except RuntimeError as error:
        return f"strace cannot trace here (ptrace not allowed?): {error}"
    finally:
        probe.communicate(b"")
    return None


def run_row(solver, hierarchy, row, sanitized):
    """Runs one row and returns what went wrong, or None, or the reason it
    cannot run here as 'skipped: ...'. The program starts untraced, and
    strace attaches once it waits for its input, so that every call that
    the row fails comes after the program's start."""
    group, name, injection, template, query, needs_cgroup, expected = row
    if needs_cgroup and hierarchy.root is None:
        return f"skipped: {hierarchy.why}"
    if injection and injection.startswith(MMAP) and sanitized:
        return "skipped: the sanitizers' allocator maps what the program's heap takes"
    if injection and injection.startswith("write:") and sanitized:
        return ("skipped: the sanitizers' runtime writes to a pipe of its own to probe memory, "
                "and a failed write stops it")
    if name.startswith("no_descriptor_left") and sanitized:
        return ("skipped: the sanitizers' runtime needs descriptors of its own (a pipe to probe "
                "memory when it checks an object's type)")
    cgroup = Cgroup(hierarchy, f"{group}-{name}", CGROUP_MIB) if needs_cgroup else None
    tracer = None
    ledger = None
    try:
        path = None
        if template is not None and template != CLAIM:
            path = template.format(cgroup=cgroup.path if cgroup else "", root=hierarchy.root,
                                   limit=hierarchy.limit, usage=hierarchy.usage)
        if callable(expected):
            expected = expected(hierarchy, path)
        environment = dict(os.environ)
        if name.startswith(("beside_a_claim", "beside_a_fifo", "through_a_link")):
            ledger = tempfile.mkdtemp(prefix=f"solver-test-{os.getpid()}-inject-")
            runtime = ledger
            if name.startswith("beside_a_claim"):
                with open(os.path.join(ledger, "claim.1.1"), "w", encoding="ascii") as claim:
                    claim.write("1 1 1 1 4096 /solver-inject\n")
                # A claim is its user's alone: a file that others may read
                # or write is no claim.
                os.chmod(os.path.join(ledger, "claim.1.1"), 0o600)
                if template == CLAIM:
                    path = os.path.join(ledger, "claim.1.1")
            elif name.startswith("beside_a_fifo"):
                os.mkfifo(os.path.join(ledger, "claim.1.1"), 0o600)
            else:
                os.mkdir(os.path.join(ledger, "real"), 0o700)
                runtime = os.path.join(ledger, "link")
                os.symlink(os.path.join(ledger, "real"), runtime)
            environment["SOLVER_RUNTIME_DIR"] = runtime
        if sanitized:
            # LeakSanitizer cannot stop the threads of a traced process, and
            # says so; the leaks are checked by the runs of the other tests.
            environment["ASAN_OPTIONS"] = ":".join(
                filter(None, [environment.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        run = subprocess.Popen([solver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment,
                               preexec_fn=cgroup.enter if cgroup else None)
        try:
            if not blocked_on_input(run):
                return f"the program ended before it read its input: exit {run.returncode}"
            if name.startswith("no_descriptor_left"):
                # Standard input, output and error: no descriptor is left.
                resource.prlimit(run.pid, resource.RLIMIT_NOFILE, (3, 3))
            if injection:
                paths = [path] if path else []
                if path and path.startswith("/proc/self/"):
                    # An open names the path as written; a read's descriptor
                    # shows the process's own.
                    paths.append(path.replace("/proc/self/", f"/proc/{run.pid}/", 1))
                tracer = attach(run.pid, injection, paths)
            out, err = run.communicate(query.encode(), timeout=600)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
            if tracer:
                tracer.stderr.close()
                tracer.wait()
    finally:
        if cgroup:
            cgroup.remove()
        if ledger:
            shutil.rmtree(ledger, ignore_errors=True)
    out, err = out.decode(errors="replace"), err.decode(errors="replace")
    lines = err.splitlines()
    problems = []
    if run.returncode < 0:
        problems.append(f"killed by signal {-run.returncode}")
    elif run.returncode != expected["status"]:
        problems.append(f"exit {run.returncode}, expected {expected['status']}")
    if out != expected["stdout"]:
        problems.append(f"stdout {out[:60]!r}, expected {expected['stdout']!r}")
    whole = err == "" or err.endswith("\n")
    if not whole or len(lines) != len(expected["stderr"]) or not all(
            re.fullmatch(pattern, line) for pattern, line in zip(expected["stderr"], lines)):
        problems.append(f"stderr {err!r}, expected the lines {expected['stderr']!r}")
    return "; ".join(problems) or None


def main():
    # Stopped by SIGTERM, the clean-up of the row still runs.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    args = sys.argv[1:]
    if len(args) < 2 or args[0] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    group, solver = args[0], args[1]
    sanitized = "--sanitized" in args[2:]
    selected = [row for row in rows() if row[0] == group]
    if any(row[2] for row in selected):
        if shutil.which("strace") is None:
            skip("needs strace (Debian package strace), which is not installed")
        why = traceable()
        if why:
            skip(why)
    hierarchy = Hierarchy()
    failed = ran = 0
    for row in selected:
        problem = run_row(solver, hierarchy, row, sanitized)
        label = f"{row[0]} {row[1]}" + (f" ({row[2]}" + (f", -P {row[3]})" if row[3] else ")")
                                        if row[2] else "")
        if problem is None:
            ran += 1
            print(f"ok    {label}")
        elif problem.startswith("skipped: "):
            print(f"skip  {label}: {problem[len('skipped: '):]}")
        else:
            ran += 1
            failed += 1
            print(f"FAIL  {label}: {problem}")
    if ran == 0:
        skip("no row of this group can run here")
    print(f"{ran - failed} of {ran} rows hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
