#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/claim_ledger.hpp"
#include "platform/files.hpp"
#include "platform/pages.hpp"

// What /proc says of the processes whose claims a run reads: their state,
// start time, memory and freezer.
namespace platform {

namespace {

// The first 4 KiB of the file at `path`, a /proc or cgroup file: empty
// where it cannot be read.
std::string readProcFile(const std::string& path) {
  return readFile(path, 4096).text;
}

// Whether the cgroup of process `proc` ("/proc/PID") is frozen, by v1's
// freezer or v2's, found through its /proc/PID/cgroup and this process's
// mount table `mounts`.
bool cgroupFrozen(const std::string& proc, std::string_view mounts) {
  const FreezerFiles files = freezerFiles(readProcFile(proc + "/cgroup"), mounts);
  return saysFrozen(files.v1State ? readProcFile(*files.v1State) : std::string(),
                    files.v2Events ? readProcFile(*files.v2Events) : std::string());
}

}  // namespace

std::string mountTable() {
  return readFile("/proc/self/mountinfo").text;
}

std::optional<ProcessState> processState(std::int64_t pid) {
  return processState(pid, mountTable());
}

std::optional<ProcessState> processState(std::int64_t pid, std::string_view mounts) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::optional<ProcessStat> stat = parseProcessStat(readProcFile(proc + "/stat"));
  if (!stat) {
    return std::nullopt;
  }
  ProcessState state{stat->stopped, stat->startTime,
                     parseResidentBytes(readProcFile(proc + "/statm"), basePageBytes()).value_or(0),
                     cgroupFrozen(proc, mounts)};
  // The same process at the end as at the start: not another that took its
  // number between the reads.
  const std::optional<ProcessStat> after = parseProcessStat(readProcFile(proc + "/stat"));
  if (!after || after->startTime != stat->startTime) {
    return std::nullopt;
  }
  return state;
}

std::optional<std::uint64_t> residentBytesOf(std::int64_t pid, std::uint64_t startTime) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::optional<ProcessStat> stat = parseProcessStat(readProcFile(proc + "/stat"));
  if (!stat || stat->startTime != startTime) {
    return std::nullopt;
  }
  return parseResidentBytes(readProcFile(proc + "/statm"), basePageBytes()).value_or(0);
}

ProcessIdentity thisProcess() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const std::optional<ProcessStat> stat = parseProcessStat(readProcFile("/proc/self/stat"));
  return ProcessIdentity{
      static_cast<std::int64_t>(getpid()), stat ? stat->startTime : 0,
      static_cast<std::uint64_t>(now.tv_sec) * 1000000000U +
          static_cast<std::uint64_t>(now.tv_nsec),
      parseResidentBytes(readProcFile("/proc/self/statm"), basePageBytes()).value_or(0)};
}

}  // namespace platform
