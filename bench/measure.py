"""Times solver runs and prints a table of medians.

usage: measure.py [--idle S] SOLVER VS RUNS STARTUP_RUNS EMPTY N...

SOLVER is the program timed (A); VS is a second solver timed beside it (B),
or "" for none; EMPTY is an empty C program, or "" for none, that the
start-up row is compared with.

For each n, a query with a long answer (m = max(10^9, 3n): YES, and the list
is written) and one with a short answer (m = n: NO, and the list is only
built) run RUNS times each; each row is labelled with the verdict that the
answer had. The long answer is timed twice over: written to /dev/null, and
through a pipe to cat, which writes it to /dev/null (`solver | cat >
/dev/null`), where the pipe's buffer and its reader set the pace. A and B
run alternately, query by query, so that both see the same machine load, and
a ratio A/B is taken for each such pair before the median. The output's
bytes and verdict come from one more run of each query, not timed, whose
standard output is read and counted. The peak resident memory is measured
by /usr/bin/time, whose own child starts from its small image: a child
forked from Python would report Python's size as its floor.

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


def answer_of(solver, query):
    """Returns (output bytes, verdict) of one run, not timed; the verdict is
    the answer's first line."""
    child = subprocess.Popen([solver], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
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


def run_once(solver, query, output):
    """Returns (wall seconds, peak resident KiB) of one run whose standard
    output is /dev/null ("null") or a pipe to cat ("pipe"), until both have
    ended."""
    with tempfile.NamedTemporaryFile("r") as report, \
            open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        reader = None
        if output == "pipe":
            read_end, write_end = os.pipe()
            reader = subprocess.Popen(["cat"], stdin=read_end, stdout=devnull)
            os.close(read_end)
            target = write_end
        else:
            target = devnull
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report.name, solver],
            stdin=subprocess.PIPE, stdout=target)
        if reader is not None:
            os.close(write_end)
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
    """(median wall, peak KiB) of one program's runs of a query."""
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


# The queries' outputs: the long answer to /dev/null and through a pipe, the
# short one to /dev/null.
CASES = (("long", "null"), ("long", "pipe"), ("short", "null"))


def measure(programs, runs, n, idle):
    """For each case, each program's summary, its output (bytes, verdict) and
    the median pair ratio A/B."""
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
        ratio = None
        if len(programs) == 2:
            ratio = statistics.median(
                a[0] / b[0] for a, b in zip(samples[case, 0], samples[case, 1]))
        result[case] = figures, ratio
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
    header = ["n", "verdict", "output", "wall s", "peak MiB", "output B", "MB/s", "YES/NO time",
              "YES/NO memory"]
    if vs:
        header += ["B wall s", "B peak MiB", "A/B time", "A/B memory"]
    print(row(header))
    print("|" + "---|" * len(header))

    startup = programs + ([empty] if empty else [])
    walls = measure_startup(startup, startup_runs)
    medians = [statistics.median(w) for w in walls]
    cells = ["start-up", "NO (empty input)", "/dev/null", f"{medians[0]:.5f}", "-", "0", "-", "-",
             "-"]
    if vs:
        cells += [f"{medians[1]:.5f}", "-", f"{pair_ratio(walls[0], walls[1]):.2f}", "-"]
    print(row(cells))
    sys.stdout.flush()

    names = {"null": "/dev/null", "pipe": "pipe to cat"}
    for n in sizes:
        result = measure(programs, runs, n, idle)
        no_wall, no_rss, _, _ = result["short", "null"][0][0]
        for case in CASES:
            figures, ratio = result[case]
            wall, rss, size, verdict = figures[0]
            yes = case[0] == "long"
            cells = [str(n), verdict, names[case[1]], f"{wall:.3f}", f"{rss / 1024:.1f}",
                     str(size), f"{size / wall / 1e6:.0f}" if yes else "-",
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
