"""Times solver runs and prints a table of medians.

usage: measure.py SOLVER RUNS N...

For each n, a YES query (m = max(10^9, 3n)) and a NO query (m = 5) run RUNS
times each, alternately, so that both see the same machine load. Standard
output is read through a pipe and counted. The peak resident memory is
measured by /usr/bin/time, whose own child starts from its small image: a
child forked from Python would report Python's size as its floor.
"""

import statistics
import subprocess
import sys
import tempfile
import time

CHUNK = 1 << 20


def run_once(solver, query):
    """Returns (wall seconds, peak resident KiB, output bytes) of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        child = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", report.name, solver],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        child.stdin.write(query.encode())
        child.stdin.close()
        size = 0
        while True:
            chunk = child.stdout.read(CHUNK)
            if not chunk:
                break
            size += len(chunk)
        status = child.wait()
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"solver exited with {status} on {query!r}")
        peak_kib = int(report.read().split()[-1])
    return wall, peak_kib, size


def measure(solver, runs, n):
    queries = {"YES": f"{n} {max(10**9, 3 * n)}\n", "NO": f"{n} 5\n"}
    samples = {verdict: [] for verdict in queries}
    for _ in range(runs):
        for verdict, query in queries.items():
            samples[verdict].append(run_once(solver, query))
    result = {}
    for verdict, runs_of in samples.items():
        result[verdict] = (
            statistics.median(s[0] for s in runs_of),
            max(s[1] for s in runs_of),
            runs_of[0][2],
        )
    return result


def main():
    solver, runs, sizes = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3:]]
    print(f"solver: {solver}; median of {runs} runs each, YES and NO alternating")
    header = ("n", "verdict", "wall s", "peak MiB", "output B", "MB/s", "YES/NO time", "YES/NO memory")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for n in sizes:
        result = measure(solver, runs, n)
        no_wall, no_rss, _ = result["NO"]
        for verdict in ("YES", "NO"):
            wall, rss, size = result[verdict]
            rate = f"{size / wall / 1e6:.0f}" if verdict == "YES" else "-"
            ratios = (f"{wall / no_wall:.2f}", f"{rss / no_rss:.3f}") if verdict == "YES" else ("-", "-")
            print(f"| {n} | {verdict} | {wall:.3f} | {rss / 1024:.1f} | {size} | {rate} | {ratios[0]} | {ratios[1]} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
