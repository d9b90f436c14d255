#!/usr/bin/env bash
# Runs the solver once as a process and checks its standard output byte for
# byte, its standard error and its exit status.
#
# usage: expect.sh [--emulator COMMAND... --] SOLVER INPUT STDOUT [OPTION...]
#   INPUT and STDOUT take printf %b escapes (\n, \t).
#   --emulator COMMAND... --  run SOLVER, and the PROGRAM of --via, through
#                          COMMAND (a cross build's emulator, such as
#                          qemu-aarch64 -L /usr/aarch64-linux-gnu)
#   --status N             expected exit status (default 0)
#   --stderr LINE          expected standard error: LINE and a line feed
#                          (default: nothing); given again, the next line
#   --stderr-pattern ERE   expected standard error: one line that matches ERE
#                          whole
#   --stdout-ones N LAST K expect the YES answer of N ones then LAST, and K,
#                          instead of STDOUT (for answers too long to spell)
#   --stdout-pattern ERE   expect standard output to match ERE whole (a '.'
#                          matches a line feed too) instead of STDOUT
#   --arg ARG              pass ARG to SOLVER; given again, the next argument
#   --stdin-from PATH      read standard input from PATH instead of INPUT
#   --stdin-closed         run with standard input closed
#   --reader-takes BYTES   pipe standard output to a reader that takes BYTES
#                          bytes and exits, and check SOLVER's own status
#                          (STDOUT is not checked); skips (exit 77) where
#                          SIGPIPE is ignored, as a parent may have left it
#   --via PROGRAM          run PROGRAM SOLVER instead of SOLVER
#   --memory-limit-kib K   run under `ulimit -S -v K` (the soft limit alone)
#   --data-limit-kib K     run under `ulimit -S -d K`
#   --memory-cgroup-mib M  run inside a memory cgroup of its own limited to M
#                          MiB, made for the run and removed after it; skips
#                          (exit 77) unless root with a writable hierarchy
#   --memory-cgroup-below-need FIGURES N
#                          the same, limited to one MiB below the need that
#                          the build's memory model states for a list of N
#                          elements on this machine (FIGURES, the build's
#                          solver_figures, says it), margin included
#   --cgroup-parent-mib P  make that cgroup inside a parent of its own limited
#                          to P MiB, made and removed with it
#   --cgroup-shm-mib S     first write S MiB to a file in /dev/shm from inside
#                          the cgroup (memory it cannot reclaim without swap)
#   --cgroup-file-mib F    first write F MiB to a disk file in /var/tmp from
#                          inside the cgroup and flush it (page cache it can
#                          reclaim); both files are removed after the run
#   --cgroup-namespace     run SOLVER in a cgroup namespace of its own, rooted
#                          at its cgroup, over the hierarchy as mounted here
#                          (unshare --cgroup; skips where that cannot be made)
#   --max-rss-mib M        fail if the peak resident memory reaches M MiB
#                          (measured by /usr/bin/time; skips without it)
#   --stdout-to FILE       send standard output to FILE (STDOUT is not checked)
#   --stdout-closed        run with standard output closed (likewise)
# Whether a case can run in a build is decided where it is added
# (process_tests.cmake); what only the test's machine can tell skips here.
set -u

skip() {
  echo "skipped: $1"
  exit 77
}

emulator=()
if [ "${1-}" = --emulator ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    emulator+=("$1")
    shift
  done
  [ $# -gt 0 ] || { echo 'expect.sh: --emulator without --' >&2; exit 2; }
  shift
fi
solver=$1 input=$2 expected=$3
shift 3
status=0 stderr_lines=() stderr_pattern='' limit='' data_limit='' cgroup_mib='' parent_mib=''
shm_mib='' file_mib='' max_rss='' stdout_to='' closed=0 ones=() via=() stdout_pattern='' args=()
stdin_from='' stdin_closed=0 reader_takes='' namespace=()
while [ $# -gt 0 ]; do
  case $1 in
    --status) status=$2; shift 2 ;;
    --stderr) stderr_lines+=("$2"); shift 2 ;;
    --stderr-pattern) stderr_pattern=$2; shift 2 ;;
    --stdout-ones) ones=("$2" "$3" "$4"); shift 4 ;;
    --stdout-pattern) stdout_pattern=$2; shift 2 ;;
    --arg) args+=("$2"); shift 2 ;;
    --stdin-from) stdin_from=$2; shift 2 ;;
    --stdin-closed) stdin_closed=1; shift ;;
    --reader-takes) reader_takes=$2; shift 2 ;;
    --via) via=("$2"); shift 2 ;;
    --memory-limit-kib) limit=$2; shift 2 ;;
    --data-limit-kib) data_limit=$2; shift 2 ;;
    --memory-cgroup-mib) cgroup_mib=$2; shift 2 ;;
    --memory-cgroup-below-need)
      need=$("${emulator[@]}" "$2" "$3" | sed -n 's/.* need_mib=\([0-9]*\) .*/\1/p')
      [ -n "$need" ] || { echo "expect.sh: $2 states no need for $3" >&2; exit 2; }
      cgroup_mib=$((need - 1))
      shift 3 ;;
    --cgroup-parent-mib) parent_mib=$2; shift 2 ;;
    --cgroup-namespace) namespace=(unshare --cgroup); shift ;;
    --cgroup-shm-mib) shm_mib=$2; shift 2 ;;
    --cgroup-file-mib) file_mib=$2; shift 2 ;;
    --max-rss-mib) max_rss=$2; shift 2 ;;
    --stdout-to) stdout_to=$2; shift 2 ;;
    --stdout-closed) closed=1; shift ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# PROGRAM of --via execs SOLVER, so under an emulator it runs through it and
# execs the emulator in turn, by its path.
if [ ${#via[@]} -gt 0 ]; then
  if [ ${#emulator[@]} -gt 0 ]; then
    emulator[0]=$(command -v "${emulator[0]}") || { echo "expect.sh: no ${emulator[0]}" >&2; exit 2; }
  fi
  via=("${emulator[@]}" "${via[@]}" "${emulator[@]}")
else
  via=("${emulator[@]}")
fi

# Named after this script's pid, as its cgroups and files are, so that a
# later run of the suite removes what a stopped one left (cli/sweep.sh).
tmp=$(mktemp -d "${TMPDIR:-/tmp}/solver-test-$$-expect-XXXXXX") || exit 2
cgroup='' parent=''
shm_file=/dev/shm/solver-test-$$ disk_file=/var/tmp/solver-test-$$.data
remove_cgroup() {
  # The run has been reaped, so the cgroup is empty; the kernel may take a
  # moment to agree, longer on a busy machine: tried for up to 10 s.
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    rmdir "$1" 2>/dev/null && return
    sleep 0.1
  done
  [ -d "$1" ] && echo "expect.sh: gave up removing $1 after 10 s" >&2
}
cleanup() {
  # The files first: what they hold is charged to the cgroup.
  [ -n "$shm_mib" ] && rm -f "$shm_file"
  [ -n "$file_mib" ] && rm -f "$disk_file"
  [ -n "$cgroup" ] && remove_cgroup "$cgroup"
  [ -n "$parent" ] && remove_cgroup "$parent"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM

# A memory cgroup of this run's own, in the v1 memory hierarchy or in the v2
# one below a root that hands the memory controller down; with
# --cgroup-parent-mib, inside a parent cgroup of its own, which hands it down
# to the run's (under v2 the run goes into the leaf).
. "$(dirname "${BASH_SOURCE[0]}")/memory_cgroup.sh"
make_cgroup() {
  [ "$(id -u)" = 0 ] || skip 'memory cgroups need root'
  local name="solver-test-$$"
  find_memory_cgroups || skip "$memory_cgroup_missing"
  local root=$memory_cgroup_root v1=$memory_cgroup_v1
  # limit DIR MIB: creates DIR limited to MIB MiB.
  limit() {
    mkdir "$1" || skip "cannot create $1"
    if [ "$v1" = 1 ]; then
      echo $(($2 * 1024 * 1024)) >"$1/memory.limit_in_bytes" || exit 2
    else
      echo $(($2 * 1024 * 1024)) >"$1/memory.max" || exit 2
      echo 0 >"$1/memory.swap.max" 2>/dev/null
    fi
  }
  if [ -n "$parent_mib" ]; then
    parent=$root/$name
    limit "$parent" "$parent_mib"
    [ "$v1" = 1 ] || echo +memory >"$parent/cgroup.subtree_control" || exit 2
    cgroup=$parent/run
  else
    cgroup=$root/$name
  fi
  limit "$cgroup" "$cgroup_mib"
}
[ -n "$cgroup_mib" ] && make_cgroup
if [ -n "$max_rss" ]; then
  [ -x /usr/bin/time ] || skip 'needs /usr/bin/time (Debian package time)'
  via=(/usr/bin/time -f %M -o "$tmp/rss" "${via[@]}")
fi

printf '%b' "$input" >"$tmp/in"
if [ ${#ones[@]} -gt 0 ]; then
  { printf 'YES\n'; yes '1 ' | head -n "${ones[0]}" | tr -d '\n'; printf '%s \n%s\n' "${ones[1]}" "${ones[2]}"; } >"$tmp/want.out"
else
  printf '%b' "$expected" >"$tmp/want.out"
fi
if [ ${#stderr_lines[@]} -gt 0 ]; then
  printf '%s\n' "${stderr_lines[@]}" >"$tmp/want.err"
else
  : >"$tmp/want.err"
fi
out=${stdout_to:-$tmp/out}
in=${stdin_from:-$tmp/in}
if [ -n "$reader_takes" ]; then
  # Bit 13 of the ignored signals: SIGPIPE. An ignored signal stays ignored
  # across exec, and the program would see EPIPE instead.
  ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status 2>/dev/null)
  [ -n "$ignored" ] && (( 16#$ignored >> 12 & 1 )) && skip 'SIGPIPE is ignored here'
fi

if [ ${#namespace[@]} -gt 0 ]; then
  "${namespace[@]}" true 2>/dev/null || skip 'cannot make a cgroup namespace (unshare --cgroup)'
  via=("${namespace[@]}" "${via[@]}")
fi

run() {
  if [ -n "$cgroup" ]; then
    echo "$BASHPID" >"$cgroup/cgroup.procs" || exit 2
    # Charged to the cgroup, as the writer is in it.
    if [ -n "$shm_mib" ]; then
      dd if=/dev/zero of="$shm_file" bs=1M count="$shm_mib" status=none || exit 2
    fi
    if [ -n "$file_mib" ]; then
      dd if=/dev/zero of="$disk_file" bs=1M count="$file_mib" conv=fsync status=none || exit 2
    fi
  fi
  if [ -n "$limit" ]; then
    ulimit -S -v "$limit" || exit 2
  fi
  if [ -n "$data_limit" ]; then
    ulimit -S -d "$data_limit" || exit 2
  fi
  if [ "$stdin_closed" = 1 ]; then
    exec <&-
  else
    exec <"$in"
  fi
  if [ -n "$reader_takes" ]; then
    exec "${via[@]}" "$solver" "${args[@]}" 2>"$tmp/err"
  fi
  if [ "$closed" = 1 ]; then
    exec "${via[@]}" "$solver" "${args[@]}" 2>"$tmp/err" >&-
  fi
  exec "${via[@]}" "$solver" "${args[@]}" 2>"$tmp/err" >"$out"
}
if [ -n "$reader_takes" ]; then
  run | head -c "$reader_takes" >/dev/null
  rc=${PIPESTATUS[0]}
else
  (run)
  rc=$?
fi

failed=0
show() {
  echo "--- expected $1:"
  od -c "$2" | head -20
  echo "--- actual $1:"
  od -c "$3" | head -20
}
if [ "$rc" != "$status" ]; then
  echo "exit status $rc, expected $status"
  failed=1
fi
if [ -n "$max_rss" ]; then
  # GNU time writes the peak in KiB on its last line.
  peak=$(tail -n 1 "$tmp/rss")
  echo "peak resident memory: $peak KiB"
  if ! [[ $peak =~ ^[0-9]+$ ]] || [ "$peak" -ge $((max_rss * 1024)) ]; then
    echo "peak resident memory $peak KiB, expected below $max_rss MiB"
    failed=1
  fi
fi
if [ -n "$stderr_pattern" ]; then
  if [ "$(wc -l <"$tmp/err")" != 1 ] || ! grep -Eqx -- "$stderr_pattern" "$tmp/err"; then
    echo "--- expected standard error: one line matching $stderr_pattern"
    echo "--- actual standard error:"
    cat "$tmp/err"
    failed=1
  fi
elif ! cmp -s "$tmp/want.err" "$tmp/err"; then
  show 'standard error' "$tmp/want.err" "$tmp/err"
  failed=1
fi
if [ -n "$stdout_pattern" ]; then
  # Read whole, the final line feeds included.
  actual=$(cat "$out"; printf x)
  actual=${actual%x}
  if ! [[ $actual =~ ^($stdout_pattern)$ ]]; then
    echo "--- expected standard output to match: $stdout_pattern"
    echo "--- actual standard output:"
    printf '%s' "$actual"
    failed=1
  fi
elif [ -z "$stdout_to" ] && [ "$closed" = 0 ] && [ -z "$reader_takes" ] &&
  ! cmp -s "$tmp/want.out" "$out"; then
  show 'standard output' "$tmp/want.out" "$out"
  failed=1
fi
exit "$failed"
