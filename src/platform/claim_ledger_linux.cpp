#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/claim_ledger.hpp"
#include "platform/files.hpp"
#include "platform/pages.hpp"

namespace platform {

namespace {

// Polled rather than blocked on, so that the wait is bounded without a
// signal: a run holds the lock for a few milliseconds.
constexpr std::chrono::milliseconds kLockPoll{1};
// An interrupted flock() is tried again at once, this many times in all.
constexpr int kInterruptedTries = 100;
// The claim files' names start with this; nothing else in the directory is
// read or removed.
constexpr std::string_view kClaimPrefix = "claim.";

// The first 4 KiB of the file at `path`, a /proc or cgroup file: empty
// where it cannot be read.
std::string readProcFile(const std::string& path) {
  return readFile(path, 4096).text;
}

// Returns `name` from the environment where it is an absolute path, or
// nullptr: a relative path would depend on the directory the run starts in.
const char* absolutePathFrom(const char* name) {
  const char* const value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Whether `path` is a directory of this user's: a runtime directory it may
// keep its ledger in. One of another user's, as the XDG_RUNTIME_DIR that
// su leaves from the session it was started in, is not this user's.
bool isOwnDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

// The directory of the ledger for this user: $SOLVER_RUNTIME_DIR where it
// is set; otherwise /run/solver for root, and for another user "solver" in
// its runtime directory ($XDG_RUNTIME_DIR, else /run/user/UID, the first
// that is a directory of its own), or where it has none, "solver-UID" in
// the temporary directory ($TMPDIR, else /tmp). The caller checks whichever
// it is the same way.
std::string ledgerPath() {
  if (const char* const chosen = absolutePathFrom("SOLVER_RUNTIME_DIR")) {
    // Without its trailing slashes, through which open() would follow a
    // symlink that O_NOFOLLOW is there to refuse.
    std::string path(chosen);
    while (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    }
    return path;
  }
  const uid_t user = geteuid();
  if (user == 0) {
    return "/run/solver";
  }
  const char* const given = absolutePathFrom("XDG_RUNTIME_DIR");
  if (given != nullptr && isOwnDirectory(given)) {
    return std::string(given) + "/solver";
  }
  const std::string runtime = "/run/user/" + std::to_string(user);
  if (isOwnDirectory(runtime)) {
    return runtime + "/solver";
  }
  const char* const temporary = absolutePathFrom("TMPDIR");
  return std::string(temporary != nullptr ? temporary : "/tmp") + "/solver-" + std::to_string(user);
}

// Whether `status` is of a file of `type` that belongs to this user and
// that no one else can write.
bool isPrivate(const struct stat& status, mode_t type) {
  return (status.st_mode & S_IFMT) == type && status.st_uid == geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

ClaimLedger::ClaimLedger() : path_(ledgerPath()) {
  if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
    problem_ = reason("cannot create " + path_, errno);
    return;
  }
  const int directory = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0) {
    // O_NOFOLLOW with O_DIRECTORY refuses a symlink as "Not a directory":
    // named as what it is.
    const int error = errno;
    struct stat link {};
    problem_ = (error == ENOTDIR || error == ELOOP) && lstat(path_.c_str(), &link) == 0 &&
                       S_ISLNK(link.st_mode)
                   ? path_ + " is a symlink, which is not followed"
                   : reason("cannot open " + path_, error);
    return;
  }
  struct stat status {};
  if (fstat(directory, &status) != 0) {
    problem_ = reason("cannot read the status of " + path_, errno);
    close(directory);
    return;
  }
  if (!isPrivate(status, S_IFDIR)) {
    problem_ = path_ + " is not a directory that only this user can write";
    close(directory);
    return;
  }
  directory_ = directory;
}

ClaimLedger::~ClaimLedger() {
  // Must come before the close: withdraw() unlinks relative to directory_.
  withdraw();
  if (directory_ >= 0) {
    close(directory_);
  }
}

LedgerLock ClaimLedger::lock(std::chrono::milliseconds patience) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + patience;
  int interrupted = 0;
  for (;;) {
    if (flock(directory_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return LedgerLock::locked;
    }
    if (errno == EINTR && ++interrupted < kInterruptedTries) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      error_ = errno;
      problem_ = reason("cannot lock " + path_, error_);
      return LedgerLock::failed;
    }
    if (Clock::now() >= deadline) {
      return LedgerLock::timedOut;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void ClaimLedger::unlock() noexcept {
  if (locked_) {
    flock(directory_, LOCK_UN);
    locked_ = false;
  }
}

std::vector<std::string> ClaimLedger::claims() {
  std::vector<std::string> found;
  ended_.clear();
  failure_.clear();
  const auto fail = [&](const std::string& what, int error) {
    failure_ = reason(what, error);
    return std::vector<std::string>{};
  };
  const int listing = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    const int error = errno;
    if (listing >= 0) {
      close(listing);
    }
    return fail("cannot read the claims in " + path_, error);
  }
  // The message is made, from the entry's name, before the listing that
  // holds the name is closed.
  const auto failClosing = [&](const std::string& what, int error) {
    failure_ = reason(what, error);
    closedir(entries);
    return std::vector<std::string>{};
  };
  for (;;) {
    errno = 0;
    const dirent* const entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) {
        const int error = errno;
        return failClosing("cannot read the claims in " + path_, error);
      }
      break;
    }
    const std::string_view name(entry->d_name);
    if (!name.starts_with(kClaimPrefix) || name == claimName_) {
      continue;
    }
    // Never through a link, and never blocked by a FIFO named like a claim.
    const int file =
        openat(directory_, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
      // Removed since the listing (its run withdrew it), or a link, which
      // no run makes: no claim. Any other failure may hide one.
      if (errno == ENOENT || errno == ELOOP) {
        continue;
      }
      const int error = errno;
      return failClosing("cannot open the claim " + path_ + "/" + std::string(name), error);
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
      const int error = errno;
      close(file);
      return failClosing("cannot read the status of the claim " + path_ + "/" + std::string(name),
                         error);
    }
    if (!isPrivate(status, S_IFREG)) {
      close(file);
      continue;
    }
    // The claimer holds its file under an exclusive lock while it lives.
    const bool stale = flock(file, LOCK_SH | LOCK_NB) == 0;
    FileText claim = readDescriptor(file, 4096);
    close(file);
    if (claim.error != 0) {
      return failClosing("cannot read the claim " + path_ + "/" + std::string(name), claim.error);
    }
    std::string text = std::move(claim.text);
    if (stale) {
      // Only under the lock: without it, a file just created and not yet
      // locked by its run would look stale.
      if (locked_) {
        unlinkat(directory_, entry->d_name, 0);
      }
      ended_.push_back(std::move(text));
      continue;
    }
    found.push_back(std::move(text));
  }
  closedir(entries);
  return found;
}

std::optional<ProcessState> processState(std::int64_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::optional<ProcessStat> stat = parseProcessStat(readProcFile(proc + "/stat"));
  if (!stat) {
    return std::nullopt;
  }
  return ProcessState{
      stat->stopped, stat->startTime,
      parseResidentBytes(readProcFile(proc + "/statm"), basePageBytes()).value_or(0)};
}

bool isFrozen(const std::string& directory) {
  if (directory.empty()) {
    return false;
  }
  const std::string events = readProcFile(directory + "/cgroup.events");
  return events.starts_with("frozen 1\n") || events.find("\nfrozen 1\n") != std::string::npos;
}

std::optional<std::uint64_t> residentBytesOf(std::int64_t pid, std::uint64_t startTime) {
  const std::optional<ProcessState> state = processState(pid);
  if (!state || state->startTime != startTime) {
    return std::nullopt;
  }
  return state->resident;
}

bool ClaimLedger::publish(std::int64_t pid, std::uint64_t arrival, std::string_view text) {
  if (claim_ < 0) {
    const std::string name =
        std::string(kClaimPrefix) + std::to_string(pid) + '.' + std::to_string(arrival);
    const int file =
        openat(directory_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
      problem_ = reason("cannot publish a claim in " + path_, errno);
      return false;
    }
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
      problem_ = reason("cannot lock the claim " + path_ + "/" + name, errno);
      unlinkat(directory_, name.c_str(), 0);
      close(file);
      return false;
    }
    claim_ = file;
    claimName_ = name;
  }
  // A claim changes only in its state, of one digit, so that a run that
  // reads it without the lock reads either text whole.
  const auto size = static_cast<ssize_t>(text.size());
  errno = 0;
  const ssize_t written = pwrite(claim_, text.data(), text.size(), 0);
  if (written != size || ftruncate(claim_, size) != 0) {
    problem_ = reason("cannot publish a claim in " + path_, errno != 0 ? errno : ENOSPC);
    withdraw();
    return false;
  }
  return true;
}

void ClaimLedger::withdraw() noexcept {
  if (claim_ >= 0) {
    // Unlinked while still locked: closing first would leave a moment in which a sibling finds the
    // file unlocked and records the claim as ended.
    unlinkat(directory_, claimName_.c_str(), 0);
    close(claim_);
    claim_ = -1;
    claimName_.clear();
  }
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
