#!/usr/bin/env bash
# Runs the solver once as a process and checks its standard output byte for
# byte, its standard error and its exit status.
#
# usage: expect.sh SOLVER INPUT STDOUT [OPTION...]
#   INPUT and STDOUT take printf %b escapes (\n, \t).
#   --status N             expected exit status (default 0)
#   --stderr LINE          expected standard error: LINE and a line feed
#                          (default: nothing)
#   --stdout-file FILE     expect the contents of FILE on standard output
#                          instead of STDOUT
#   --via PROGRAM          run PROGRAM SOLVER instead of SOLVER
#   --memory-limit-kib K   run under `ulimit -v K`
#   --stdout-to FILE       send standard output to FILE (STDOUT is not checked)
#   --stdout-closed        run with standard output closed (likewise)
#   --skip-if 1            skip the case (exit 77)
set -u

solver=$1 input=$2 expected=$3
shift 3
status=0 stderr_line='' limit='' stdout_to='' closed=0 want_file='' via=()
while [ $# -gt 0 ]; do
  case $1 in
    --status) status=$2; shift 2 ;;
    --stderr) stderr_line=$2; shift 2 ;;
    --stdout-file) want_file=$2; shift 2 ;;
    --via) via=("$2"); shift 2 ;;
    --memory-limit-kib) limit=$2; shift 2 ;;
    --stdout-to) stdout_to=$2; shift 2 ;;
    --stdout-closed) closed=1; shift ;;
    --skip-if) [ "$2" = 1 ] && { echo 'skipped in this build'; exit 77; }; shift 2 ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
printf '%b' "$input" >"$tmp/in"
if [ -n "$want_file" ]; then
  cp "$want_file" "$tmp/want.out" || exit 2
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
  od -c "$2"
  echo "--- actual $1:"
  od -c "$3"
}
if [ "$rc" != "$status" ]; then
  echo "exit status $rc, expected $status"
  failed=1
fi
if ! cmp -s "$tmp/want.err" "$tmp/err"; then
  show 'standard error' "$tmp/want.err" "$tmp/err"
  failed=1
fi
if [ -z "$stdout_to" ] && [ "$closed" = 0 ] && ! cmp -s "$tmp/want.out" "$out"; then
  show 'standard output' "$tmp/want.out" "$out"
  failed=1
fi
exit "$failed"
