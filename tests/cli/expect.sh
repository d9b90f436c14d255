#!/usr/bin/env bash
# Runs the solver once as a process and checks its standard output byte for
# byte, its standard error and its exit status.
#
# usage: expect.sh SOLVER INPUT STDOUT [OPTION...]
#   INPUT and STDOUT take printf %b escapes (\n, \t).
#   --status N             expected exit status (default 0)
#   --stderr LINE          expected standard error: LINE and a line feed
#                          (default: nothing)
#   --stderr-pattern ERE   expected standard error: one line that matches ERE
#                          whole
#   --stdout-ones N LAST K expect the YES answer of N ones then LAST, and K,
#                          instead of STDOUT (for answers too long to spell)
#   --via PROGRAM          run PROGRAM SOLVER instead of SOLVER
#   --memory-limit-kib K   run under `ulimit -v K`
#   --memory-cgroup-mib M  run inside a memory cgroup of its own limited to M
#                          MiB, made for the run and removed after it; skips
#                          (exit 77) unless root with a writable hierarchy
#   --max-rss-mib M        fail if the peak resident memory reaches M MiB
#                          (measured by /usr/bin/time; skips without it)
#   --stdout-to FILE       send standard output to FILE (STDOUT is not checked)
#   --stdout-closed        run with standard output closed (likewise)
#   --skip-if 1            skip the case (exit 77)
set -u

skip() {
  echo "skipped: $1"
  exit 77
}

solver=$1 input=$2 expected=$3
shift 3
status=0 stderr_line='' stderr_pattern='' limit='' cgroup_mib='' max_rss='' stdout_to=''
closed=0 ones=() via=()
while [ $# -gt 0 ]; do
  case $1 in
    --status) status=$2; shift 2 ;;
    --stderr) stderr_line=$2; shift 2 ;;
    --stderr-pattern) stderr_pattern=$2; shift 2 ;;
    --stdout-ones) ones=("$2" "$3" "$4"); shift 4 ;;
    --via) via=("$2"); shift 2 ;;
    --memory-limit-kib) limit=$2; shift 2 ;;
    --memory-cgroup-mib) cgroup_mib=$2; shift 2 ;;
    --max-rss-mib) max_rss=$2; shift 2 ;;
    --stdout-to) stdout_to=$2; shift 2 ;;
    --stdout-closed) closed=1; shift ;;
    --skip-if) [ "$2" = 1 ] && skip 'not in this build'; shift 2 ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

tmp=$(mktemp -d) || exit 2
cgroup=''
cleanup() {
  if [ -n "$cgroup" ]; then
    # The run has been reaped, so the cgroup is empty; the kernel may take a
    # moment to agree.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      rmdir "$cgroup" 2>/dev/null && break
      sleep 0.1
    done
    [ -d "$cgroup" ] && echo "expect.sh: could not remove $cgroup" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A memory cgroup of this run's own, in the v1 memory hierarchy or in the
# unified one where its parent hands the memory controller down.
make_cgroup() {
  [ "$(id -u)" = 0 ] || skip 'memory cgroups need root'
  local bytes=$((cgroup_mib * 1024 * 1024)) name="solver-test-$$"
  if [ -w /sys/fs/cgroup/memory/cgroup.procs ]; then
    cgroup=/sys/fs/cgroup/memory/$name
    mkdir "$cgroup" || skip "cannot create $cgroup"
    echo "$bytes" >"$cgroup/memory.limit_in_bytes" || exit 2
    return
  fi
  local root
  for root in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [ -w "$root/cgroup.procs" ] && grep -qw memory "$root/cgroup.subtree_control" 2>/dev/null; then
      cgroup=$root/$name
      mkdir "$cgroup" || skip "cannot create $cgroup"
      echo "$bytes" >"$cgroup/memory.max" || exit 2
      echo 0 >"$cgroup/memory.swap.max" 2>/dev/null
      return
    fi
  done
  skip 'no writable memory cgroup hierarchy'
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
if [ -n "$stderr_line" ]; then
  printf '%s\n' "$stderr_line" >"$tmp/want.err"
else
  : >"$tmp/want.err"
fi
out=${stdout_to:-$tmp/out}

run() {
  if [ -n "$cgroup" ]; then
    echo "$BASHPID" >"$cgroup/cgroup.procs" || exit 2
  fi
  if [ -n "$limit" ]; then
    ulimit -v "$limit" || exit 2
  fi
  if [ "$closed" = 1 ]; then
    exec "${via[@]}" "$solver" <"$tmp/in" 2>"$tmp/err" >&-
  fi
  exec "${via[@]}" "$solver" <"$tmp/in" 2>"$tmp/err" >"$out"
}
(run)
rc=$?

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
if [ -z "$stdout_to" ] && [ "$closed" = 0 ] && ! cmp -s "$tmp/want.out" "$out"; then
  show 'standard output' "$tmp/want.out" "$out"
  failed=1
fi
exit "$failed"
