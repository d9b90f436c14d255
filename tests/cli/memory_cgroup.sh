# Sourced by the shell scripts that make memory cgroups: finds the writable
# memory cgroup hierarchy, v1 at /sys/fs/cgroup/memory, or v2 whose root
# lists the memory controller and hands it down to the cgroups made below it.
# A v2 root that does not hand it down (a container's own cgroup, which holds
# its processes) is left as it is.
#
# find_memory_cgroups: sets memory_cgroup_root, and memory_cgroup_v1 to 1 for
# v1 or 0 for v2, and returns 0; or sets memory_cgroup_missing to why there is
# no such hierarchy and returns 1.
find_memory_cgroups() {
  local candidate
  memory_cgroup_root='' memory_cgroup_v1=0
  memory_cgroup_missing='no memory cgroup hierarchy: neither v1 at /sys/fs/cgroup/memory nor v2 with the memory controller'
  if [ -w /sys/fs/cgroup/memory/cgroup.procs ]; then
    memory_cgroup_root=/sys/fs/cgroup/memory memory_cgroup_v1=1
    return 0
  fi
  for candidate in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    grep -qw memory "$candidate/cgroup.controllers" 2>/dev/null || continue
    if ! grep -qw memory "$candidate/cgroup.subtree_control" 2>/dev/null; then
      memory_cgroup_missing="$candidate/cgroup.subtree_control does not hand the memory controller down, and a cgroup that holds processes cannot"
    elif [ ! -w "$candidate" ]; then
      memory_cgroup_missing="the cgroup v2 hierarchy at $candidate is not writable"
    else
      memory_cgroup_root=$candidate
      return 0
    fi
  done
  return 1
}
