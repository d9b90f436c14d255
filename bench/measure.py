"""Times solver runs and prints a table of medians.

usage: measure.py [--idle S] [--vs PATH]... [--without-splice PATH] [--empty PATH]
                  SOLVER RUNS STARTUP_RUNS N...

SOLVER is the program timed (A). Each --vs PATH is another solver timed
beside it (B, C, ...); --without-splice PATH is a solver of the benchmark's
own build, timed with SOLVER_BENCH_NO_SPLICE set, which writes the answer's
run of ones as every other output without splicing it into the pipe.
--empty PATH is an empty C program that the start-up row is compared with.

For each n, a query with a long answer (m = max(10^9, 3n): YES, and the list
is written) and one with a short answer (m = n: NO, and the list is only
built) run RUNS times each; each row is labelled with the verdict that the
answer had. The long answer is timed three times over: written to /dev/null,
through a pipe to cat, which writes it to /dev/null (`solver | cat >
/dev/null`), where the pipe's buffer and its reader set the pace, and to a
file (`solver > file`, a file in the build tree, truncated before each
run). The programs run alternately, query by query, so that all see the
same machine load, and a ratio A/X is taken for each such pair before the
median. The output's bytes and verdict come from one more run of each query,
not timed, whose standard output is read and counted. The peak resident
memory is measured by /usr/bin/time, whose own child starts from its small
image: a child forked from Python would report Python's size as its floor.

With --idle S, each timed run of a query starts after S seconds of sleep, on
a machine whose caches and clocks have gone cold.

The start-up row runs empty input STARTUP_RUNS times through posix_spawn with
standard input and output on /dev/null and no /usr/bin/time, so that the
figure is the program's own start and exit plus the same small spawning cost
for every program compared.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

CHUNK = 1 << 20
# The file that `solver > file` writes, set by main().
OUTPUT_FILE = None


def answer_of(program, query):
    """Returns (output bytes, verdict) of one run of `program` (path and
    environment), not timed; the verdict is the answer's first line."""
    solver, environment = program
    child = subprocess.Popen([solver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=environment)
    child.stdin.write(query.encode())
    child.stdin.close()
    size = 0
    first = b""
    while True:
        chunk = child.stdout.read(CHUNK)
        if not chunk:
            break
        if size == 0:
            first = chunk
        size += len(chunk)
    status = child.wait()
    if status != 0:
        sys.exit(f"bench: {solver} exited with {status} on {query!r}")
    return size, first.split(b"\n", 1)[0].decode(errors="replace")


def run_once(program, query, output):
    """Returns (wall seconds, peak resident KiB) of one run of `program`
    (path and environment) whose standard output is /dev/null ("null"), a
    pipe to cat ("pipe") or a file ("file"), until both have ended."""
    solver, environment = program
    with tempfile.NamedTemporaryFile("r") as report, \
            open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        reader = None
        file = None
        if output == "pipe":
            read_end, write_end = os.pipe()
            reader = subprocess.Popen(["cat"], stdin=read_end, stdout=devnull)
            os.close(read_end)
            target = write_end
        elif output == "file":
            file = open(OUTPUT_FILE, "wb")
            target = file
        else:
            target = devnull
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report.name, solver],
            stdin=subprocess.PIPE, stdout=target, env=environment)
        if reader is not None:
            os.close(write_end)
        if file is not None:
            file.close()
        child.stdin.write(query.encode())
        child.stdin.close()
        status = child.wait()
        if reader is not None and reader.wait() != 0:
            sys.exit("bench: cat failed")
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"bench: {solver} exited with {status} on {query!r}")
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib


def start_once(program, devnull):
    """Returns the wall seconds of one run of `program` (path and
    environment) on empty input."""
    path, environment = program
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
    start = time.perf_counter()
    pid = os.posix_spawn(path, [path], environment or {}, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {path} exited with status {status} on empty input")
    return wall


def summary(samples):
    """(median wall, peak KiB) of one program's runs of a query."""
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


# The queries' outputs: the long answer to /dev/null, through a pipe and to
# a file, the short one to /dev/null.
CASES = (("long", "null"), ("long", "pipe"), ("long", "file"), ("short", "null"))


def measure(programs, runs, n, idle):
    """For each case, each program's summary and its output (bytes,
    verdict), and the median pair ratios A/X for each other program X."""
    # m = n is NO for n >= 1 (k = n ties or passes last = 1) below 2^31; the
    # rows say what each answer was all the same.
    queries = {"long": f"{n} {max(10**9, 3 * n)}\n", "short": f"{n} {n}\n"}
    answers = {(v, p): answer_of(program, query)
               for v, query in queries.items() for p, program in enumerate(programs)}
    samples = {(c, p): [] for c in CASES for p in range(len(programs))}
    for _ in range(runs):
        for case in CASES:
            for index, program in enumerate(programs):
                time.sleep(idle)
                samples[case, index].append(run_once(program, queries[case[0]], case[1]))
    result = {}
    for case in CASES:
        figures = [summary(samples[case, p]) + answers[case[0], p]
                   for p in range(len(programs))]
        ratios = [statistics.median(a[0] / b[0] for a, b in zip(samples[case, 0], samples[case, p]))
                  for p in range(1, len(programs))]
        result[case] = figures, ratios
    return result


def measure_startup(programs, runs):
    """Each program's start-up seconds over `runs` runs, all alternating."""
    walls = [[] for _ in programs]
    with open(os.devnull, "r+b") as devnull:
        for program in programs:  # warm-up: page cache, dynamic loader cache
            start_once(program, devnull.fileno())
        for _ in range(runs):
            for index, program in enumerate(programs):
                walls[index].append(start_once(program, devnull.fileno()))
    return walls


def pair_ratio(a, b):
    """The median of the ratios a[i] / b[i] of runs made side by side."""
    return statistics.median(x / y for x, y in zip(a, b))


def row(cells):
    return "| " + " | ".join(cells) + " |"


def main():
    global OUTPUT_FILE
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=int, default=0)
    parser.add_argument("--vs", action="append", default=[])
    parser.add_argument("--without-splice")
    parser.add_argument("--empty")
    parser.add_argument("solver")
    parser.add_argument("runs", type=int)
    parser.add_argument("startup_runs", type=int)
    parser.add_argument("sizes", type=int, nargs="*")
    arguments = parser.parse_args()
    runs, startup_runs, idle = arguments.runs, arguments.startup_runs, arguments.idle
    OUTPUT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                               "bench-tools", "answer.out")
    os.makedirs(os.path.dirname(OUTPUT_FILE), exist_ok=True)
    # (label, (path, environment or None for this process's own)).
    programs = [("A", (arguments.solver, None))]
    for index, path in enumerate(arguments.vs):
        programs.append((chr(ord("B") + index), (path, None)))
    if arguments.without_splice:
        environment = dict(os.environ, SOLVER_BENCH_NO_SPLICE="1")
        programs.append((chr(ord("A") + len(programs)), (arguments.without_splice, environment)))
    for label, (path, environment) in programs:
        switch = " with SOLVER_BENCH_NO_SPLICE=1" if environment else ""
        print(f"{label}: {path}{switch}")
    others = [label for label, _ in programs[1:]]
    print(f"median of {runs} runs of each query, YES and NO alternating"
          + (", the programs alternating, A/X the median of the pair ratios" if others else ""))
    header = ["n", "verdict", "output", "wall s", "peak MiB", "output B", "MB/s", "YES/NO time",
              "YES/NO memory"]
    for label in others:
        header += [f"{label} wall s", f"A/{label} time", f"A/{label} memory"]
    print(row(header))
    print("|" + "---|" * len(header))
    runnable = [program for _, program in programs]

    startup = runnable + ([(arguments.empty, None)] if arguments.empty else [])
    walls = measure_startup(startup, startup_runs)
    medians = [statistics.median(w) for w in walls]
    cells = ["start-up", "NO (empty input)", "/dev/null", f"{medians[0]:.5f}", "-", "0", "-", "-",
             "-"]
    for index in range(1, len(programs)):
        cells += [f"{medians[index]:.5f}", f"{pair_ratio(walls[0], walls[index]):.2f}", "-"]
    print(row(cells))
    sys.stdout.flush()

    names = {"null": "/dev/null", "pipe": "pipe to cat", "file": "file"}
    for n in arguments.sizes:
        result = measure(runnable, runs, n, idle)
        no_wall, no_rss, _, _ = result["short", "null"][0][0]
        for case in CASES:
            figures, ratios = result[case]
            wall, rss, size, verdict = figures[0]
            yes = case[0] == "long"
            cells = [str(n), verdict, names[case[1]], f"{wall:.3f}", f"{rss / 1024:.1f}",
                     str(size), f"{size / wall / 1e6:.0f}" if yes else "-",
                     f"{wall / no_wall:.2f}" if yes else "-",
                     f"{rss / no_rss:.3f}" if yes else "-"]
            for index, label in enumerate(others, start=1):
                x_wall, x_rss, x_size, x_verdict = figures[index]
                if (x_size, x_verdict) != (size, verdict):
                    sys.exit(f"bench: A wrote {size} bytes ({verdict}) and {label} {x_size} "
                             f"({x_verdict}) for n = {n}")
                cells += [f"{x_wall:.3f}", f"{ratios[index - 1]:.2f}", f"{rss / x_rss:.3f}"]
            print(row(cells))
        sys.stdout.flush()

    if arguments.empty:
        print()
        print(f"start-up against an empty C program ({arguments.empty}): median of "
              f"{startup_runs} runs each, alternating, ratio pair by pair")
        for index, (label, _) in enumerate(programs):
            print(f"  {label}: {medians[index] * 1e3:.3f} ms against {medians[-1] * 1e3:.3f} ms, "
                  f"{pair_ratio(walls[index], walls[-1]):.2f} times the empty C program")


if __name__ == "__main__":
    main()
