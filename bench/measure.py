"""Times solver runs and prints a table of medians.

usage: measure.py [--idle S] SOLVER VS RUNS STARTUP_RUNS EMPTY N...

SOLVER is the program timed (A); VS is a second solver timed beside it (B),
or "" for none; EMPTY is an empty C program, or "" for none, that the
start-up row is compared with.

For each n, a query with a long answer (m = max(10^9, 3n): YES, and the list
is written) and one with a short answer (m = n: NO, and the list is only
built) run RUNS times each; each row is labelled with the verdict that the
answer had. A and B run alternately, query by query, so that both see the
same machine load, and a ratio A/B is taken for each such pair before the
median. Standard output is read through a pipe and counted. The peak resident
memory is measured by /usr/bin/time, whose own child starts from its small
image: a child forked from Python would report Python's size as its floor.

With --idle S, each timed run of a query starts after S seconds of sleep, on
a machine whose caches and clocks have gone cold.

The start-up row runs empty input STARTUP_RUNS times through posix_spawn with
standard input and output on /dev/null and no /usr/bin/time, so that the
figure is the program's own start and exit plus the same small spawning cost
for every program compared.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

CHUNK = 1 << 20


def run_once(solver, query):
    """Returns (wall seconds, peak resident KiB, output bytes, verdict) of one
    run; the verdict is the answer's first line."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report.name, solver],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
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
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"bench: {solver} exited with {status} on {query!r}")
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib, size, first.split(b"\n", 1)[0].decode(errors="replace")


def start_once(program, devnull):
    """Returns the wall seconds of one run of program on empty input."""
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1)]
    start = time.perf_counter()
    pid = os.posix_spawn(program, [program], {}, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {program} exited with status {status} on empty input")
    return wall


def summary(samples):
    """(median wall, peak KiB, output bytes, verdict) of one program's runs of
    a query."""
    verdicts = {s[3] for s in samples}
    if len(verdicts) != 1:
        sys.exit(f"bench: one query gave the verdicts {sorted(verdicts)}")
    return (statistics.median(s[0] for s in samples), max(s[1] for s in samples),
            samples[0][2], samples[0][3])


def measure(programs, runs, n, idle):
    """For each query, each program's summary and the median pair ratio A/B."""
    # m = n is NO for n >= 1 (k = n ties or passes last = 1) below 2^31; the
    # rows say what each answer was all the same.
    queries = {"long": f"{n} {max(10**9, 3 * n)}\n", "short": f"{n} {n}\n"}
    samples = {(v, p): [] for v in queries for p in range(len(programs))}
    for _ in range(runs):
        for verdict, query in queries.items():
            for index, program in enumerate(programs):
                time.sleep(idle)
                samples[verdict, index].append(run_once(program, query))
    result = {}
    for verdict in queries:
        figures = [summary(samples[verdict, p]) for p in range(len(programs))]
        ratio = None
        if len(programs) == 2:
            ratio = statistics.median(
                a[0] / b[0] for a, b in zip(samples[verdict, 0], samples[verdict, 1]))
        result[verdict] = figures, ratio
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
    arguments = sys.argv[1:]
    idle = 0
    if arguments[:1] == ["--idle"]:
        idle = int(arguments[1])
        arguments = arguments[2:]
    solver, vs, runs, startup_runs, empty = arguments[:5]
    runs, startup_runs = int(runs), int(startup_runs)
    sizes = [int(s) for s in arguments[5:]]
    programs = [solver] + ([vs] if vs else [])

    print(f"A: {solver}" + (f"; B: {vs}" if vs else ""))
    print(f"median of {runs} runs of each query, YES and NO alternating"
          + (", A and B alternating, A/B the median of the pair ratios" if vs else ""))
    header = ["n", "verdict", "wall s", "peak MiB", "output B", "MB/s", "YES/NO time",
              "YES/NO memory"]
    if vs:
        header += ["B wall s", "B peak MiB", "A/B time", "A/B memory"]
    print(row(header))
    print("|" + "---|" * len(header))

    startup = programs + ([empty] if empty else [])
    walls = measure_startup(startup, startup_runs)
    medians = [statistics.median(w) for w in walls]
    cells = ["start-up", "NO (empty input)", f"{medians[0]:.5f}", "-", "0", "-", "-", "-"]
    if vs:
        cells += [f"{medians[1]:.5f}", "-", f"{pair_ratio(walls[0], walls[1]):.2f}", "-"]
    print(row(cells))
    sys.stdout.flush()

    for n in sizes:
        result = measure(programs, runs, n, idle)
        no_wall, no_rss, _, _ = result["short"][0][0]
        for query in ("long", "short"):
            figures, ratio = result[query]
            wall, rss, size, verdict = figures[0]
            yes = query == "long"
            cells = [str(n), verdict, f"{wall:.3f}", f"{rss / 1024:.1f}", str(size),
                     f"{size / wall / 1e6:.0f}" if yes else "-",
                     f"{wall / no_wall:.2f}" if yes else "-",
                     f"{rss / no_rss:.3f}" if yes else "-"]
            if vs:
                b_wall, b_rss, b_size, b_verdict = figures[1]
                if (b_size, b_verdict) != (size, verdict):
                    sys.exit(f"bench: A wrote {size} bytes ({verdict}) and B {b_size} "
                             f"({b_verdict}) for n = {n}")
                cells += [f"{b_wall:.3f}", f"{b_rss / 1024:.1f}", f"{ratio:.2f}",
                          f"{rss / b_rss:.3f}"]
            print(row(cells))
        sys.stdout.flush()

    if empty:
        print()
        print(f"start-up against an empty C program ({empty}): median of {startup_runs} "
              "runs each, alternating, ratio pair by pair")
        for index, name in enumerate(["A", "B"][:len(programs)]):
            print(f"  {name}: {medians[index] * 1e3:.3f} ms against {medians[-1] * 1e3:.3f} ms, "
                  f"{pair_ratio(walls[index], walls[-1]):.2f} times the empty C program")


if __name__ == "__main__":
    main()
