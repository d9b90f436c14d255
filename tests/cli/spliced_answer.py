#!/usr/bin/env python3
"""Runs the solver with its standard output on a pipe, where a checked list's
run of ones is spliced into the pipe from pages that are never written again
(docs/output.md), and checks what the pipe's reader reads.

usage: spliced_answer.py CASE SOLVER [--seed N] [--emulator=WORD...]

CASE is one of:
  read_after_exit  the run ends before its reader reads anything (the
                   answer fits in the pipe, grown to 1 MiB here first), so
                   that the pipe still refers to the pages of its text after
                   the process has gone: the reader reads the exact answer,
                   and the run wrote (write(), /proc/PID/io's wchar) less
                   than the answer, whose ones it spliced
  sigpipe_ignored  a reader that leaves early, with SIGPIPE ignored (as a
                   parent may leave it): exit 1 and the one line "solver:
                   cannot write the answer to standard output: Broken pipe",
                   as for a write
  random           random queries (seeded by --seed, 1 by default, and
                   printed) and the edges of the checked size, read through
                   a pipe, each answered byte for byte as the rule has it

Each --emulator=WORD adds a word to the command that runs SOLVER. Exits 0
when the case holds, 1 when it does not, 77 (skipped) where a pipe cannot be
grown to 1 MiB.
"""

import argparse
import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys

MIB = 1024 * 1024
# How long a run may take on a busy machine or under an emulator.
TIMEOUT = 600
# The first list that is checked, and spliced to a pipe: 2^18 elements.
CHECKED = 1 << 18


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def wrap32(x):
    """x modulo 2^32, as a signed 32-bit value."""
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def answer(n, m):
    """The answer to n and m, step by step as the rule states it."""
    ones = n - 1 if n > 1 else 0
    last = wrap32(wrap32(m) - ones)
    k = 0 if m - last < 0 else wrap32((m - last) + 1)
    if k >= last:
        return b"NO\n"
    return b"YES\n" + b"1 " * ones + f"{last} \n{k}\n".encode()


def read_all(descriptor):
    chunks = []
    while True:
        chunk = os.read(descriptor, MIB)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def read_after_exit(program):
    n, m = CHECKED, 1000000
    expected = answer(n, m)
    read_end, write_end = os.pipe()
    try:
        try:
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, MIB)
        except OSError as error:
            skip(f"the pipe cannot hold 1 MiB: {error}")
        run = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=write_end,
                               stderr=subprocess.PIPE)
        os.close(write_end)
        write_end = None
        run.stdin.write(f"{n} {m}\n".encode())
        run.stdin.close()
        err = run.stderr.read()
        # Ended, not yet reaped: its counts of I/O are still to be read.
        os.waitid(os.P_PID, run.pid, os.WEXITED | os.WNOWAIT)
        with open(f"/proc/{run.pid}/io", encoding="ascii") as io:
            wrote = int(next(line for line in io if line.startswith("wchar:")).split()[1])
        status = run.wait()
        read = read_all(read_end)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    problems = []
    if status != 0 or err != b"":
        problems.append(f"exit {status}, stderr {err!r}")
    if read != expected:
        at = next((i for i, (a, b) in enumerate(zip(read, expected)) if a != b),
                  min(len(read), len(expected)))
        problems.append(f"read {len(read)} bytes, expected {len(expected)}, first difference at "
                        f"byte {at}: {read[at:at + 20]!r}")
    if wrote >= 2 * (n - 1):
        problems.append(f"the run wrote {wrote} bytes of {len(expected)}: its ones were not "
                        "spliced")
    return problems


def sigpipe_ignored(program):
    # An answer of 2 MB, more than the pipe holds: the reader leaves while
    # the run still splices.
    run = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE,
                           preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    run.stdin.write(b"1000000 3000000\n")
    run.stdin.close()
    first = run.stdout.read(1)
    run.stdout.close()
    err = run.stderr.read()
    status = run.wait(timeout=TIMEOUT)
    expected = b"solver: cannot write the answer to standard output: Broken pipe\n"
    if (first, status, err) != (b"Y", 1, expected):
        return [f"first byte {first!r}, exit {status}, stderr {err!r}; expected exit 1 and "
                f"{expected!r}"]
    return []


def queries(seed):
    """The edges of the checked size and of the last element, then random
    queries of checked lists."""
    edges = [(CHECKED - 1, 3 * CHECKED), (CHECKED, 3 * CHECKED), (CHECKED + 1, 3 * CHECKED),
             # Every element 1 (last wraps to 1, k = 0) and a negative last.
             (CHECKED + 7, CHECKED + 7 - (1 << 32)), (CHECKED, -(1 << 40) + (1 << 31) + 5),
             (CHECKED + 1, (1 << 31) + CHECKED - 1)]
    generator = random.Random(seed)
    drawn = []
    for _ in range(8):
        n = generator.randint(CHECKED, 4 * CHECKED)
        m = generator.choice([2 * n + generator.randint(0, 1 << 30),
                              generator.randint(-(1 << 62), 1 << 62)])
        drawn.append((n, m))
    return edges + drawn


def random_queries(program, seed):
    print(f"seed {seed}")
    problems = []
    for n, m in queries(seed):
        run = subprocess.run(program, input=f"{n} {m}\n".encode(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=TIMEOUT, check=False)
        expected = answer(n, m)
        if (run.returncode, run.stdout, run.stderr) != (0, expected, b""):
            problems.append(f"{n} {m}: exit {run.returncode}, {len(run.stdout)} bytes "
                            f"({run.stdout[:12]!r}), expected {len(expected)} "
                            f"({expected[:12]!r}), stderr {run.stderr!r}")
        else:
            verdict = expected[:expected.index(b"\n")].decode()
            print(f"ok    {n} {m}: {verdict}, {len(expected)} bytes")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["read_after_exit", "sigpipe_ignored", "random"])
    parser.add_argument("solver")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--emulator", action="append", default=[])
    arguments = parser.parse_args()
    emulator = [shutil.which(word) or word for word in arguments.emulator[:1]]
    program = emulator + arguments.emulator[1:] + [os.path.abspath(arguments.solver)]
    if arguments.case == "read_after_exit":
        problems = read_after_exit(program)
    elif arguments.case == "sigpipe_ignored":
        problems = sigpipe_ignored(program)
    else:
        problems = random_queries(program, arguments.seed)
    for problem in problems:
        print(f"FAIL  {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
