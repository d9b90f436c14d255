"""Runs the solver once with its standard output and error on a terminal (a
pseudo-terminal in raw mode, so that what it holds is the bytes written) and
checks what reached it and the exit status.

usage: terminal.py SOLVER INPUT STDOUT [--long] [--stderr-not-a-terminal]
                   [--stdout-file TEXT] [--status N]
                   [--limit-while-stopped-kib K] [--start-limit-kib K]
                   [--pattern] [--columns C]
                   [--emulator=WORD...] [--skip-if-emulated WHY]

INPUT and STDOUT are text with Python escapes (\\n); with --pattern STDOUT
is a regular expression that what is written must match whole. The exit
status must be N (default 0). With --long, --limit-while-stopped-kib lowers
the program's soft address-space limit to K KiB while it is stopped, so that
a growth of its list fails in the middle of the construction, and
--start-limit-kib starts it under a soft address-space limit of K KiB. Each
--emulator=WORD adds a word to the command that runs SOLVER (a cross build's
emulator, as "--emulator=qemu-aarch64 --emulator=-L ..."); with one,
--skip-if-emulated skips the case, saying WHY.

With --long the run is made long: once the list is being built (the input
has been read, the program's memory has grown by LONG_GROWTH_MIB and it holds
no memory lock, which it holds while it populates its reservation), the
program is stopped with SIGSTOP for LONG_STOP_SECONDS and then continued, so
that its construction has run for longer than the delay of its progress line
whatever the build's speed. Then the terminal must hold one or more progress
lines, each drawn from the start of the line in the longest form that fits in
all but the last column, then their erasure, then STDOUT, and the screen must
show what follows the erasure alone. The terminal is C columns wide with
--columns; without it, it states no width, which the program takes as 80.
Without --long it must hold STDOUT alone. With --stderr-not-a-terminal standard
error goes to a file, which must stay empty, and the terminal must hold
STDOUT alone. With --stdout-file TEXT (Python escapes) standard output goes
to a file, which must hold TEXT exactly, and the terminal, standard error
alone, must hold what is said above with STDOUT.

Exits 0 when the run is as expected, 1 when it is not, 77 (skipped) where no
pseudo-terminal can be opened.
"""

import argparse
import array
import fcntl
import os
import pty
import re
import resource
import signal
import struct
import sys
import tempfile
import termios
import threading
import time
import tty

LONG_GROWTH_MIB = 16
LONG_STOP_SECONDS = 1.5
ATTEMPTS = 3

# A progress line, drawn from the start of the line and padded with spaces
# when shorter than the last, in one of its forms, the longest first, such as
# "solver: building the list: 123 of 456 elements (26%), 0 MiB".
LINE = re.compile(rb"\r([^\r\n]*[^ \r\n])( *)")
FORMS = ["solver: building the list: {built} of {total} elements ({percent}%), {mib} MiB",
         "solver: {built} of {total} elements ({percent}%), {mib} MiB",
         "solver: {built} of {total} ({percent}%)",
         "solver: {percent}%",
         "{percent}%"]
FORM_PATTERNS = [re.compile(re.sub(r"\\{(\w+)\\}", r"(?P<\1>\\d+)", re.escape(form)))
                 for form in FORMS]
ERASE = re.compile(rb"\r( +)\r")
# The width the program takes for a terminal that states none.
DEFAULT_COLUMNS = 80


def resident_kib(pid):
    """The resident memory of process pid in KiB, None once it has ended."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None  # a zombie has no VmRSS


def holds_a_lock(pid):
    """Whether process pid holds a flock(2) lock, as /proc/locks says."""
    try:
        with open("/proc/locks", encoding="ascii") as locks:
            return any(line.split()[4:5] == [str(pid)] for line in locks)
    except OSError:
        return False


def unread_bytes(fd):
    """How many bytes the pipe of fd holds."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


def stop_while_building(pid, stdin, limit_kib):
    """Stops process pid for LONG_STOP_SECONDS once its list is being built,
    and lowers its soft RLIMIT_AS to limit_kib KiB meanwhile unless that is
    None; stdin is the read end of its standard input. Returns whether it was
    stopped, and its wait status when it ended first."""
    # Once the input has left the pipe the program has started and read it;
    # its memory then grows only with the list.
    while unread_bytes(stdin) > 0:
        time.sleep(0.001)
    start = resident_kib(pid)
    while True:
        now = resident_kib(pid)
        if start is None or now is None:
            return False, os.waitpid(pid, 0)[1]
        if now - start >= LONG_GROWTH_MIB * 1024:
            break
        time.sleep(0.001)
    # A run that takes its memory up front grows while it populates it,
    # holding the memory lock, and builds once it lets the lock go.
    while holds_a_lock(pid):
        time.sleep(0.001)
    os.kill(pid, signal.SIGSTOP)
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        return False, status
    if limit_kib is not None:
        hard = resource.prlimit(pid, resource.RLIMIT_AS)[1]
        resource.prlimit(pid, resource.RLIMIT_AS, (limit_kib * 1024, hard))
    time.sleep(LONG_STOP_SECONDS)
    os.kill(pid, signal.SIGCONT)
    return True, None


def run(command, query, long_run, stderr_file, stdout_file, limit_kib, start_limit_kib,
        columns):
    """Runs command (the solver, after its emulator if any) once, on a
    terminal of columns columns (one that states no width when None), under a
    soft address-space limit of start_limit_kib KiB unless that is None, and
    with that limit lowered to limit_kib while it is stopped unless that is
    None, with standard error or output on a file where stderr_file or
    stdout_file; returns (exit status, terminal bytes, stderr file bytes or
    None, stdout file bytes or None, whether a long run was stopped while
    building)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    received = []

    def read_terminal():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                return
            if not chunk:
                return
            received.append(chunk)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    # The input is written whole, and its pipe closed, before the run starts;
    # the read end stays open here to see when the input has been read.
    stdin, feed = os.pipe()
    os.write(feed, query)
    os.close(feed)
    with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as out:
        actions = [(os.POSIX_SPAWN_DUP2, stdin, 0),
                   (os.POSIX_SPAWN_DUP2, out.fileno() if stdout_file else slave, 1),
                   (os.POSIX_SPAWN_DUP2, err.fileno() if stderr_file else slave, 2)]
        # The soft address-space limit that the run starts with, inherited
        # across the spawn: set here only for that moment.
        saved = resource.getrlimit(resource.RLIMIT_AS)
        if start_limit_kib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (start_limit_kib * 1024, saved[1]))
        try:
            pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, saved)
        os.close(slave)
        stopped, status = (stop_while_building(pid, stdin, limit_kib) if long_run else
                           (False, None))
        if status is None:
            status = os.waitpid(pid, 0)[1]
        status = os.waitstatus_to_exitcode(status)
        os.close(stdin)
        reader.join()
        os.close(master)
        err.seek(0)
        errors = err.read() if stderr_file else None
        out.seek(0)
        output = out.read() if stdout_file else None
    return status, b"".join(received), errors, output, stopped


def screen(data, columns):
    """The lines a terminal of columns columns shows for data, trailing
    blanks dropped. A character written past the last column goes to the
    start of the next line first (the usual deferred wrap)."""
    lines, line, column = [], [], 0
    for byte in data:
        if byte == ord("\r"):
            column = 0
        elif byte == ord("\n"):
            lines.append(bytes(line).rstrip(b" "))
            line, column = [], 0
        else:
            if column == columns:
                lines.append(bytes(line).rstrip(b" "))
                line, column = [], 0
            if column == len(line):
                line.append(byte)
            else:
                line[column] = byte
            column += 1
    if bytes(line).rstrip(b" "):  # a last line of blanks alone shows nothing
        lines.append(bytes(line).rstrip(b" "))
    return lines


def written(data, expected, pattern):
    """Whether data is what was expected."""
    if pattern:
        return re.fullmatch(expected, data, re.DOTALL) is not None
    return data == expected


def mib(built):
    """The MiB of built elements of 8 bytes, to the nearest."""
    return (built + 65536) // 131072


def check_line(text, n, room):
    """Problems with the text of one progress line on a terminal with room
    columns for it."""
    for index, form in enumerate(FORM_PATTERNS):
        if (match := form.fullmatch(text)) is not None:
            break
    else:
        return [f"line {text!r}: in no form of the progress line"]
    problems = []
    figures = {name: int(value) for name, value in match.groupdict().items()}
    percent = figures["percent"]
    if "built" in figures:
        built = figures["built"]
        # A line is drawn only while elements remain to be built: it shows
        # the elements built so far (none yet, where the run was stopped
        # just before its first), never n itself.
        if figures["total"] != n or not 0 <= built < n:
            problems.append(f"line {text!r}: counts out of range")
        if percent != built * 100 // n or figures.get("mib", mib(built)) != mib(built):
            problems.append(f"line {text!r}: percent or MiB wrong")
    else:
        if not 0 <= percent < 100:
            problems.append(f"line {text!r}: percent out of range")
        built = max(1, -(-percent * n // 100))  # the fewest that show this percent
    if len(text) > room:
        problems.append(f"line {text!r}: longer than the {room} columns it may take")
    # Each longer form, with these figures (or the shortest counts that show
    # this percent), takes more than the room.
    figures = {"built": built, "total": n, "percent": percent, "mib": mib(built)}
    for longer in FORMS[:index]:
        if len(longer.format(**figures)) <= room:
            problems.append(f"line {text!r}: the longer form {longer!r} fits in {room} columns")
            break
    return problems


def check_progress(data, n, expected, pattern, columns):
    """Problems with the progress lines, their erasure and what follows, on a
    terminal of columns columns."""
    problems = []
    pos, widest, lines = 0, 0, 0
    while (match := LINE.match(data, pos)) is not None:
        problems += check_line(match.group(1).decode("ascii", "replace"), n, columns - 1)
        widest = max(widest, len(match.group()) - 1)
        lines += 1
        pos = match.end()
    if lines == 0:
        return ["no progress line"]
    erase = ERASE.match(data, pos)
    if erase is None or len(erase.group(1)) != widest:
        return problems + [f"no erasure of {widest} spaces after the progress lines"]
    rest = data[erase.end():]
    if not written(rest, expected, pattern):
        problems.append(f"after the erasure {rest!r}, expected {expected!r}")
    # Nothing of the progress lines is left on the screen.
    if screen(data, columns) != screen(rest, columns):
        problems.append(f"the screen shows {screen(data, columns)!r}, "
                        f"expected {screen(rest, columns)!r}")
    return problems


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("solver")
    parser.add_argument("input")
    parser.add_argument("stdout")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--stderr-not-a-terminal", action="store_true")
    parser.add_argument("--stdout-file")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--limit-while-stopped-kib", type=int)
    parser.add_argument("--start-limit-kib", type=int)
    parser.add_argument("--pattern", action="store_true")
    parser.add_argument("--columns", type=int)
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--skip-if-emulated")
    args = parser.parse_args()
    solver, long_run, stderr_file = args.solver, args.long, args.stderr_not_a_terminal
    stdout_file = args.stdout_file is not None
    query, expected, expected_file = (
        arg.encode().decode("unicode_escape").encode("latin-1")
        for arg in (args.input, args.stdout, args.stdout_file or ""))
    if args.emulator and args.skip_if_emulated:
        print(f"skipped: under {args.emulator[0]}: {args.skip_if_emulated}")
        sys.exit(77)
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError as error:
        print(f"skipped: no pseudo-terminal ({error})")
        sys.exit(77)

    for attempt in range(1, ATTEMPTS + 1):
        status, data, errors, output, stopped = run(args.emulator + [solver], query, long_run,
                                                    stderr_file, stdout_file,
                                                    args.limit_while_stopped_kib,
                                                    args.start_limit_kib, args.columns)
        if not long_run:
            break
        if not stopped:
            print(f"attempt {attempt}: the run ended before its list was being built")
        elif not stderr_file and b"\r" not in data:
            # A line is drawn at the first element after the stop, which
            # outlasts its delay; none means the stop came after the last
            # element, on a machine too busy to stop the run in time.
            print(f"attempt {attempt}: the run was stopped after its list was built")
        else:
            break
    else:
        print(f"the construction was never stopped while it ran in {ATTEMPTS} attempts")
        sys.exit(1)

    problems = []
    if status != args.status:
        problems.append(f"exit status {status}, expected {args.status}")
    if errors:
        problems.append(f"standard error (a file) holds {errors!r}, expected nothing")
    if stdout_file and output != expected_file:
        problems.append(f"standard output (a file) holds {output!r}, expected {expected_file!r}")
    if long_run and not stderr_file:
        n = int(query.split()[0])
        problems += check_progress(data, n, expected, args.pattern,
                                   args.columns or DEFAULT_COLUMNS)
    elif not written(data, expected, args.pattern):
        problems.append(f"the terminal holds {data!r}, expected {expected!r}")
    for problem in problems:
        print(problem)
    if long_run and not stderr_file and not problems:
        print(f"as expected: {data!r}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
