"""Runs the solver once with its standard output and error on a terminal (a
pseudo-terminal in raw mode, so that what it holds is the bytes written) and
checks what reached it and the exit status.

usage: terminal.py [--emulator=WORD...] SOLVER INPUT STDOUT [--long]
                   [--stderr-not-a-terminal] [--stdout-file TEXT] [--status N]
                   [--room-while-held-kib K] [--start-limit-kib K]
                   [--pattern] [--columns C]

INPUT and STDOUT are text with Python escapes (\\n); with --pattern STDOUT
is a regular expression that what is written must match whole. The exit
status must be N (default 0). --start-limit-kib starts the run under a soft
address-space limit of K KiB. Each --emulator=WORD adds a word to the
command that runs SOLVER (a cross build's emulator, as
"--emulator=qemu-aarch64 --emulator=-L ...").

With --long the run is made long: it is traced (ptrace) and held at an
event of its list's construction, its first system call after it has asked
whether standard error is a terminal, until the progress line's delay has
passed, and then let go; see hold_while_building(). With
--room-while-held-kib its soft address-space limit is lowered meanwhile to
what it then maps and K KiB, so that a later growth of its list fails in the
middle of the construction. Then the terminal must hold one or more progress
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
pseudo-terminal can be opened or, for --long, where this process may not
trace its child.
"""

import argparse
import ctypes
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

# How long a long run is held in its construction: more than the progress
# line's delay (a second), on the clock that the program reads.
HOLD_SECONDS = 1.2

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


# ptrace(2) requests and options, and the kernel's mark of a system call's
# stop (PTRACE_O_TRACESYSGOOD), as <sys/ptrace.h> has them on every Linux
# architecture.
PTRACE_TRACEME, PTRACE_DETACH, PTRACE_SYSCALL, PTRACE_SETOPTIONS = 0, 17, 24, 0x4200
PTRACE_O_TRACESYSGOOD, PTRACE_O_EXITKILL = 0x1, 0x100000
SYSCALL_STOP = signal.SIGTRAP | 0x80
# ioctl(2, TCGETS): isatty() on standard error, which the program asks just
# before its construction starts.
TCGETS = 0x5401
# The exit status of a child that could not make itself traced.
TRACE_DENIED = 125

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
LIBC.ptrace.restype = ctypes.c_long


def ptrace(request, pid=0, data=0):
    if LIBC.ptrace(request, pid, None, ctypes.c_void_p(data)) == -1:
        error = ctypes.get_errno()
        raise OSError(error, f"ptrace({request}): {os.strerror(error)}")


def system_call(pid):
    """The number and arguments of the system call that process pid is
    stopped in, as /proc/PID/syscall gives them (the arguments in hex)."""
    with open(f"/proc/{pid}/syscall", encoding="ascii") as call:
        return [int(word, 0) for word in call.read().split()[:4]]


def vm_kib(pid):
    """The address space that process pid maps, in KiB."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1])
    raise OSError(f"no VmSize for process {pid}")


def hold_while_building(pid, room_kib):
    """Holds process pid, which asked to be traced and is stopped at its
    exec, in its list's construction until the progress line's delay has
    passed, then lets it go untraced. With room_kib, its soft RLIMIT_AS is
    lowered meanwhile to what it then maps and room_kib KiB, so that a later
    growth fails. Returns whether it was held, and its wait status when it
    ended first.

    The point is an event, not a time: the first system call after its
    isatty() on standard error. The program asks that, then reads its clock
    (without a system call: the vDSO, or qemu-user's own), then builds; its
    first system call after that is the list's first growth, with every
    block boundary of the construction still to come. Held there for longer
    than the delay, the run draws the line at the next boundary, however
    fast or slow the build, the emulator or the machine."""
    _, status = os.waitpid(pid, 0)
    if not os.WIFSTOPPED(status):
        return False, status
    ptrace(PTRACE_SETOPTIONS, pid, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)
    asked, entering, pass_on = False, True, 0
    while True:
        ptrace(PTRACE_SYSCALL, pid, pass_on)
        pass_on = 0
        _, status = os.waitpid(pid, 0)
        if not os.WIFSTOPPED(status):
            return False, status
        if os.WSTOPSIG(status) != SYSCALL_STOP:
            pass_on = os.WSTOPSIG(status)  # a signal of its own, delivered
            continue
        if entering:
            if asked:
                break
            asked = system_call(pid)[1:3] == [2, TCGETS]
        entering = not entering
    held = time.monotonic()
    if room_kib is not None:
        hard = resource.prlimit(pid, resource.RLIMIT_AS)[1]
        resource.prlimit(pid, resource.RLIMIT_AS, ((vm_kib(pid) + room_kib) * 1024, hard))
    # The clock was read before this stop, so once HOLD_SECONDS have passed
    # on the same clock (CLOCK_MONOTONIC, std::chrono::steady_clock), the
    # delay has passed for the program too.
    while (left := held + HOLD_SECONDS - time.monotonic()) > 0:
        time.sleep(left)
    ptrace(PTRACE_DETACH, pid)
    return True, None


def spawn(command, actions, traced):
    """Starts command with the file actions of os.posix_spawn; when traced,
    stopped at its exec with this process as its tracer."""
    if not traced:
        return os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    pid = os.fork()
    if pid == 0:
        try:
            for _, source, target in actions:
                os.dup2(source, target)
            ptrace(PTRACE_TRACEME)
        except OSError:
            os._exit(TRACE_DENIED)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    return pid


def run(command, query, long_run, stderr_file, stdout_file, room_kib, start_limit_kib,
        columns):
    """Runs command (the solver, after its emulator if any) once, on a
    terminal of columns columns (one that states no width when None), under a
    soft address-space limit of start_limit_kib KiB unless that is None, and
    with a long run held in its construction (its limit lowered to what it
    maps and room_kib meanwhile, unless that is None), with standard error or
    output on a file where stderr_file or stdout_file; returns (exit status,
    terminal bytes, stderr file bytes or None, stdout file bytes or None,
    whether a long run was held while building)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    # The input is written whole, and its pipe closed, before the run starts.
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
            pid = spawn(command, actions, long_run)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, saved)
        os.close(slave)
        os.close(stdin)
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
        held, status = hold_while_building(pid, room_kib) if long_run else (False, None)
        if status is None:
            status = os.waitpid(pid, 0)[1]
        status = os.waitstatus_to_exitcode(status)
        reader.join()
        os.close(master)
        err.seek(0)
        errors = err.read() if stderr_file else None
        out.seek(0)
        output = out.read() if stdout_file else None
    return status, b"".join(received), errors, output, held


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
        # the elements built so far (none yet, where the run was held just
        # before its first), never n itself.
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
    parser.add_argument("--room-while-held-kib", type=int)
    parser.add_argument("--start-limit-kib", type=int)
    parser.add_argument("--pattern", action="store_true")
    parser.add_argument("--columns", type=int)
    parser.add_argument("--emulator", action="append", default=[])
    args = parser.parse_args()
    solver, long_run, stderr_file = args.solver, args.long, args.stderr_not_a_terminal
    stdout_file = args.stdout_file is not None
    query, expected, expected_file = (
        arg.encode().decode("unicode_escape").encode("latin-1")
        for arg in (args.input, args.stdout, args.stdout_file or ""))
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError as error:
        print(f"skipped: no pseudo-terminal ({error})")
        sys.exit(77)

    status, data, errors, output, held = run(args.emulator + [solver], query, long_run,
                                             stderr_file, stdout_file, args.room_while_held_kib,
                                             args.start_limit_kib, args.columns)
    if long_run and not held:
        if status == TRACE_DENIED:
            print("skipped: this process may not trace its child (ptrace), so the run cannot "
                  "be held in its construction")
            sys.exit(77)
        print(f"the run ended (exit status {status}) before its list was being built")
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
