#include <windows.h>

#include <cstdint>

#include "platform/memory_limits.hpp"
#include "platform/memory_limits_detail.hpp"

// The limits of a Windows process: its job object's memory limits and the
// memory it can still commit.
namespace platform {

static_assert(kJobLimitProcessMemory == JOB_OBJECT_LIMIT_PROCESS_MEMORY);
static_assert(kJobLimitJobMemory == JOB_OBJECT_LIMIT_JOB_MEMORY);

MemoryLimits readMemoryLimits() {
  MemoryLimits limits;
  // A null handle names the job that holds the calling process; the call
  // fails where the process is in none, which leaves no job limit.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr) != 0) {
    limits = withJobLimits(limits, jobMemoryLimits(job));
  }
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) != 0) {
    limits.commit = detail::limited(status.ullAvailPageFile);
  }
  return limits;
}

std::uint64_t possibleProcessors() noexcept {
  // Windows charges no memory cgroup, whose batches are what this counts.
  return 1;
}

}  // namespace platform
