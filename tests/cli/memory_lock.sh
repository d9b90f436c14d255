#!/bin/sh
# Runs COMMAND, under flock(1) of the file that SOLVER_MEMORY_LOCK names
# where it is set: the process tests that measure memory or make large
# memory cgroups (RESOURCE_LOCK solver_memory, which orders them within one
# build tree only) then also take turns with those of every other tree, and
# with bench/soak, that run beside them under the same lock (as .ci/run's
# stages do). The lock is not handed to COMMAND (-o), so a child it leaves
# behind cannot keep it.
#
# usage: memory_lock.sh COMMAND...
if [ -n "${SOLVER_MEMORY_LOCK-}" ]; then
  exec flock -o "$SOLVER_MEMORY_LOCK" "$@"
fi
exec "$@"
