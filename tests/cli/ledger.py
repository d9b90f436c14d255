#!/usr/bin/env python3
"""Runs the solver's checked lists (2^18 elements and more, which claim their
memory in the ledger of runs) and checks which directory the ledger is kept
in and what is left in it once the runs end.

usage: ledger.py CASE SOLVER [--emulator=WORD...]

CASE is one of:
  quiet      a user with no runtime directory (no XDG_RUNTIME_DIR, no
             /run/user/UID: the user nobody, started with env -i) keeps the
             ledger in solver-UID of its TMPDIR: a checked run answers with
             nothing on standard error, twice in a row, and leaves no claim;
             so does one whose XDG_RUNTIME_DIR is another user's (as su
             leaves it)
  unsafe     the user's own directory of mode 0777 is made private and used;
             one of another user's or a symlink, given as SOLVER_RUNTIME_DIR,
             is not used: the run is refused (exit 1, nothing on standard
             output) with the one line that says why;
             found as TMPDIR's solver-UID, a directory of the user's named
             like it with a suffix serves instead, and the run is quiet
  withdrawn  in an empty SOLVER_RUNTIME_DIR, a run that answers, one that is
             refused and one that writes YES to a pipe leave no claim
  held       while a stopped process of the user holds the ledger's lock, a
             run says once, after 5 s, what it waits for (the directory, the
             holder's pid and its state letter, T) and answers once the
             holder ends; with --no-wait it is refused after 5 s
  killed     a run killed during its build (stopped by strace as its claim
             takes its name) leaves its claim; the next run removes it,
             answers, and leaves nothing

The directories are made by this script, named solver-test-PID-... after
its own pid (so that a later run of the suite that finds one whose pid has
ended removes it: tests/cli/sweep.sh), and removed after the case: those of
quiet and unsafe under /tmp, in a directory of the case's own that the user
nobody can reach whatever TMPDIR and the checkout's place (a copy of SOLVER
goes there too where nobody cannot reach it where it was built); the others
under the temporary directory. Each --emulator=WORD
adds a word to the command that runs SOLVER. Exits 0 when the case holds, 1
when it does not, 77 (skipped) where quiet and unsafe have no root to start
the user nobody, or killed cannot trace with strace.
"""

import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The user that the runs of quiet and unsafe are started as.
NOBODY = 65534
# A checked list, and its answer.
CHECKED, NO = "300000 5", "NO\n"
# A checked list whose answer (about 600 kB) passes a pipe's buffer: n - 1
# ones, m - n + 1, then k = n.
LONG = "300000 1000000"
LONG_ANSWER = "1 " * 299999 + "700001 \n300000\n"
# A list past any machine's memory: refused after its look at the ledger.
PAST_MEMORY = "9000000000000000000 5"
# How long a run may take on a busy machine or under an emulator.
TIMEOUT = 600
failures = []


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def check(holds, what):
    if not holds:
        failures.append(what)
        print(f"FAILED: {what}")


def claims_in(directory):
    """The claim files in `directory` (none where it does not exist)."""
    try:
        return sorted(name for name in os.listdir(directory) if name.startswith("claim."))
    except FileNotFoundError:
        return []


# The prefix of every directory that the case makes: the sweep at the suite's
# start removes those whose pid has ended.
PREFIX = f"solver-test-{os.getpid()}-ledger-"


def private_directory(owner, parent=None):
    """A new directory for the case under `parent` (the temporary directory
    by default), mode 0700 and owned by `owner`."""
    directory = tempfile.mkdtemp(prefix=PREFIX, dir=parent)
    os.chown(directory, owner, owner)
    return directory


def run(command, stdin, env=None):
    return subprocess.run(command, input=stdin, capture_output=True, env=env, text=True,
                          timeout=TIMEOUT, check=False)


def expect(result, what, stdout, stderr="", status=0):
    check(result.returncode == status, f"{what}: exit {result.returncode}, not {status}")
    check(result.stdout == stdout, f"{what}: standard output {result.stdout[:80]!r}")
    check(result.stderr == stderr, f"{what}: standard error {result.stderr!r}, not {stderr!r}")


class AsNobody:
    """Runs the program as the user nobody, with no environment but what each
    run is given: no XDG_RUNTIME_DIR, as under cron or in a container. What
    nobody must reach lies in `place`, a directory of the case's own under
    /tmp (mode 0755 on a path that every user can search), removed by
    remove(): the case's directories, and a copy of the program where its
    build tree lies where nobody cannot reach it (a checkout under a
    directory of mode 0700, as mktemp -d makes, or /root)."""

    def __init__(self, program):
        if os.geteuid() != 0:
            skip("starting the runs as another user needs root")
        if os.path.exists(f"/run/user/{NOBODY}"):
            skip(f"/run/user/{NOBODY} exists: the user nobody has a runtime directory here")
        self.prefix = [shutil.which("env"), "-i"]
        self.setpriv = [shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}",
                        "--clear-groups"]
        try:
            self.place = tempfile.mkdtemp(prefix=PREFIX, dir="/tmp")
        except OSError as error:
            skip(f"no directory of its own under /tmp for the user nobody to reach: {error}")
        os.chmod(self.place, 0o755)
        if not self.reaches(self.place):
            self.remove()
            skip(f"the user nobody cannot reach {self.place}: /tmp is not searchable by "
                 "every user here")
        if not self.reaches(program[-1]):
            copy = os.path.join(self.place, os.path.basename(program[-1]))
            shutil.copy2(program[-1], copy)
            os.chmod(copy, 0o755)
            program = program[:-1] + [copy]
        self.command = self.setpriv + program

    def reaches(self, path):
        """Whether the user nobody can read, and search or run, `path`: each
        directory above it searchable by nobody, as the kernel checks it for
        nobody's own processes."""
        probe = self.setpriv + ["/bin/sh", "-c", 'test -r "$1" && test -x "$1"', "sh", path]
        return subprocess.run(self.prefix + probe, check=False).returncode == 0

    def remove(self):
        shutil.rmtree(self.place)

    def run(self, stdin, **env):
        words = [f"{name}={value}" for name, value in env.items()]
        return run(self.prefix + words + self.command, stdin)


def quiet(program):
    nobody = AsNobody(program)
    temporary = private_directory(NOBODY, nobody.place)
    # Root's runtime directory, as su leaves XDG_RUNTIME_DIR: not nobody's.
    others = private_directory(0, nobody.place)
    try:
        ledger = f"{temporary}/solver-{NOBODY}"
        for attempt in ("first", "second"):
            expect(nobody.run(CHECKED, TMPDIR=temporary), f"{attempt} run", NO)
        expect(nobody.run(CHECKED, TMPDIR=temporary, XDG_RUNTIME_DIR=others),
               "a run with another user's XDG_RUNTIME_DIR", NO)
        status = os.lstat(ledger)
        check(status.st_uid == NOBODY and oct(status.st_mode) == "0o40700",
              f"{ledger}: owner {status.st_uid}, mode {oct(status.st_mode)}")
        check(claims_in(ledger) == [], f"claims left in {ledger}: {claims_in(ledger)}")
        check(os.listdir(others) == [], f"{others} holds {os.listdir(others)}")
    finally:
        nobody.remove()


def unsafe(program):
    nobody = AsNobody(program)
    unplaced = "; set SOLVER_RUNTIME_DIR to a directory that only this user can open"
    # Each row: its name, how the place at `path` is made, and the reason
    # a run gives for it, after the path, where it was chosen; None where
    # the run uses it all the same (its own, made private).
    rows = (
        ("mode 0777", lambda path: (os.mkdir(path), os.chown(path, NOBODY, NOBODY),
                                    os.chmod(path, 0o777)), None),
        ("owned by root", lambda path: os.mkdir(path, 0o755), " is another user's"),
        # One that this user cannot even open says the same.
        ("owned by root, mode 0700", lambda path: os.mkdir(path, 0o700), " is another user's"),
        ("symlink to a private directory",
         lambda path: os.symlink(private_directory(NOBODY, nobody.place), path),
         " is a symlink, which is not followed"),
    )
    try:
        for name, make, why in rows:
            for given in ("SOLVER_RUNTIME_DIR", "SOLVER_RUNTIME_DIR with a trailing slash",
                          "TMPDIR's solver-UID"):
                temporary = private_directory(NOBODY, nobody.place)
                path = f"{temporary}/solver-{NOBODY}"
                make(path)
                target = os.path.realpath(path)
                chosen = not given.startswith("TMPDIR")
                if chosen:
                    slash = "/" if "slash" in given else ""
                    result = nobody.run(CHECKED, TMPDIR=temporary,
                                        SOLVER_RUNTIME_DIR=path + slash)
                else:
                    result = nobody.run(CHECKED, TMPDIR=temporary)
                if why is None:
                    expect(result, f"{name} as {given}", NO)
                    mode = os.lstat(path).st_mode
                    check(oct(mode) == "0o40700", f"{name} as {given}: mode {oct(mode)}")
                elif chosen:
                    # Refused: built as if alone, it could pass a room beside
                    # runs of the user that it cannot see.
                    expect(result, f"{name} as {given}", "",
                           f"solver: {path}{why}{unplaced}\n", 1)
                else:
                    # Taken by another: the user's own directory named like
                    # it with a suffix serves instead.
                    expect(result, f"{name} as {given}", NO)
                    own = [entry for entry in os.listdir(temporary)
                           if entry.startswith(f"solver-{NOBODY}.")]
                    check(len(own) == 1 and os.lstat(f"{temporary}/{own[0]}").st_uid == NOBODY,
                          f"{name} as {given}: the directories beside it are {own}")
                check(claims_in(target) == [], f"{name} as {given}: claims left in {target}")
    finally:
        nobody.remove()


def withdrawn(program):
    ledger = private_directory(os.geteuid())
    env = dict(os.environ, SOLVER_RUNTIME_DIR=ledger)
    try:
        expect(run(program, CHECKED, env), "a checked run", NO)
        check(claims_in(ledger) == [], f"claims left by a checked run: {claims_in(ledger)}")
        refused = run(program, PAST_MEMORY, env)
        check(refused.returncode == 1 and refused.stdout == "" and refused.stderr.startswith(
            "solver: a list of 9000000000000000000 elements needs ") and
              refused.stderr.count("\n") == 1, f"the refused run: {refused}")
        check(claims_in(ledger) == [], f"claims left by a refused run: {claims_in(ledger)}")
        expect(run(program, LONG, env), "YES to a pipe", "YES\n" + LONG_ANSWER)
        check(claims_in(ledger) == [], f"claims left by YES to a pipe: {claims_in(ledger)}")
    finally:
        shutil.rmtree(ledger)


def killed(program):
    strace = shutil.which("strace")
    if strace is None:
        skip("needs strace (Debian package strace), which is not installed")
    ledger = private_directory(os.geteuid())
    env = dict(os.environ, SOLVER_RUNTIME_DIR=ledger)
    try:
        # The run's only linkat() gives its claim, written and locked, its
        # name, and strace stops the run with SIGSTOP as it returns: the run
        # is killed once its claim says it builds, before its list's first
        # element.
        traced = subprocess.Popen(
            [strace, "-f", "-o", "/dev/null", "-e", "trace=linkat",
             "-e", "inject=linkat:signal=SIGSTOP"] + program,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
            text=True)
        traced.stdin.write(CHECKED)
        traced.stdin.close()
        claim = wait_for_building_claim(ledger, traced)
        if claim is None:
            said = traced.stderr.read()
            traced.wait(timeout=TIMEOUT)
            if "ptrace" in said:
                skip(f"strace cannot trace here: {said.strip()}")
            check(False, f"no claim that builds appeared; strace said {said!r}")
            return
        os.kill(int(claim.split(".")[1]), signal.SIGKILL)
        traced.wait(timeout=TIMEOUT)
        check(claims_in(ledger) == [claim], f"after the kill the ledger holds {claims_in(ledger)}")
        expect(run(program, CHECKED, env), "the next run", NO)
        check(claims_in(ledger) == [], f"claims left after the next run: {claims_in(ledger)}")
    finally:
        shutil.rmtree(ledger)


def held(program):
    ledger = private_directory(os.geteuid())
    env = dict(os.environ, SOLVER_RUNTIME_DIR=ledger)
    holder = os.fork()
    if holder == 0:
        # The holder: the directory's lock, then stopped until killed.
        try:
            directory = os.open(ledger, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(directory, fcntl.LOCK_EX)
            os.kill(os.getpid(), signal.SIGSTOP)
        finally:
            os._exit(0)
    try:
        os.waitpid(holder, os.WUNTRACED)
        waiting = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, text=True)
        waiting.stdin.write(CHECKED)
        waiting.stdin.close()
        said = waiting.stderr.readline()
        check(said == f"solver: waiting for the lock of {ledger} held by pid {holder} (state T)\n",
              f"the waiting run said {said!r}")
        refused = run(program + ["--no-wait"], CHECKED, env)
        expect(refused, "--no-wait", "",
               f"solver: another run has held the lock of {ledger} for 5 s; a list of "
               f"{CHECKED.split()[0]} elements is not built without its turn\n", 1)
        os.kill(holder, signal.SIGKILL)
        os.kill(holder, signal.SIGCONT)
        os.waitpid(holder, 0)
        holder = None
        out = waiting.stdout.read()
        rest = waiting.stderr.read()
        waiting.wait(timeout=TIMEOUT)
        check(waiting.returncode == 0 and out == NO and rest == "",
              f"the waiting run: exit {waiting.returncode}, stdout {out!r}, stderr {rest!r}")
    finally:
        if holder is not None:
            os.kill(holder, signal.SIGKILL)
            os.kill(holder, signal.SIGCONT)
            os.waitpid(holder, 0)
        shutil.rmtree(ledger)


def wait_for_building_claim(ledger, traced):
    """The name of the claim in `ledger` of a child of `traced` (strace) that
    says it builds, once there is one; None if `traced` ends first."""
    while traced.poll() is None:
        for name in claims_in(ledger):
            pid = name.split(".")[1]
            try:
                with open(f"{ledger}/{name}", encoding="ascii") as text:
                    fields = text.read().split(" ")
                with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if len(fields) > 3 and fields[3] == "1" and parent == traced.pid:
                return name
        time.sleep(0.01)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=("quiet", "unsafe", "withdrawn", "held", "killed"))
    parser.add_argument("solver")
    parser.add_argument("--emulator", action="append", default=[])
    # Stopped by SIGTERM, the case's clean-up still runs.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    arguments = parser.parse_args()
    emulator = [shutil.which(word) or word for word in arguments.emulator[:1]]
    program = emulator + arguments.emulator[1:] + [os.path.abspath(arguments.solver)]
    globals()[arguments.case](program)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
