#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/claim_ledger.hpp"
#include "platform/files.hpp"
#include "platform/linux/ledger_directory.hpp"

// The ledger's files: the claims in the ledger's directories (found by
// platform/linux/ledger_directory.cpp), their lock, publication and reading.
namespace platform {

namespace {

// Polled rather than blocked on, so that the wait is bounded without a
// signal: a run holds the lock for a few milliseconds.
constexpr std::chrono::milliseconds kLockPoll{1};
// The claim files' names start with this; nothing else in the directory is
// read or removed.
constexpr std::string_view kClaimPrefix = "claim.";

std::string reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Whether `status` is of a claim file: a regular file of this user's that
// only it can read or write (mode 0600).
bool isClaimFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 07777) == (S_IRUSR | S_IWUSR);
}

// Errors of opening an entry that say it is no claim of this user's: the
// entry is passed over. Any other says the ledger itself fails.
bool notAClaim(int error) {
  return error == ENOENT || error == ENXIO || error == EACCES || error == EPERM || error == ELOOP ||
         error == EISDIR || error == ENOTDIR || error == ENODEV || error == ETXTBSY ||
         error == EWOULDBLOCK;
}

// A new claim's file, open for writing and already under flock(LOCK_EX),
// nameless until linked: an unnamed file of the directory (O_TMPFILE), or
// where the file system has none, a file of a name that no reader opens.
struct NewClaim {
  int file = -1;
  std::string temporary;  // empty for an unnamed file
};

NewClaim createLocked(int directory, const std::string& name, int& error) {
  NewClaim made;
  made.file = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (made.file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    made.temporary = "new-" + name;
    made.file = openat(directory, made.temporary.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (made.file < 0) {
    error = errno;
    return made;
  }
  // The mode whatever the umask, since a reader opens nothing else.
  if (fchmod(made.file, 0600) != 0 || ledger_directory::lockRetrying(made.file, LOCK_EX) != 0) {
    error = errno;
    if (!made.temporary.empty()) {
      unlinkat(directory, made.temporary.c_str(), 0);
    }
    close(made.file);
    made.file = -1;
  }
  return made;
}

// Gives the new claim `made` its name, `name`, in `directory`.
int linkClaim(int directory, const NewClaim& made, const std::string& name) {
  if (made.temporary.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(made.file);
    return linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW);
  }
  const int linked = linkat(directory, made.temporary.c_str(), directory, name.c_str(), 0);
  const int error = errno;
  unlinkat(directory, made.temporary.c_str(), 0);
  errno = error;
  return linked;
}

// How the open of an entry named like a claim ended: its descriptor, or
// that it is no claim of this user's, or why the ledger fails.
struct OpenedEntry {
  enum class Kind : std::uint8_t { claim, notAClaim, failed };
  Kind kind;
  int file = -1;
  std::string failure = {};
};

// Opens the entry `name` of `directory` (at `where`), whose fstatat() gave
// `before`, without following a link or blocking, and checks that the
// descriptor is of the same file and still a claim file.
OpenedEntry openClaim(int directory, const char* name, const struct stat& before,
                      const std::string& where) {
  const int file = openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) {
    if (notAClaim(errno)) {
      return OpenedEntry{OpenedEntry::Kind::notAClaim};
    }
    return OpenedEntry{OpenedEntry::Kind::failed, -1,
                       reason("cannot open the claim " + where, errno)};
  }
  struct stat status {};
  if (fstat(file, &status) != 0) {
    const int error = errno;
    close(file);
    return OpenedEntry{OpenedEntry::Kind::failed, -1,
                       reason("cannot read the status of the claim " + where, error)};
  }
  if (!isClaimFile(status) || status.st_dev != before.st_dev || status.st_ino != before.st_ino) {
    close(file);
    return OpenedEntry{OpenedEntry::Kind::notAClaim};
  }
  return OpenedEntry{OpenedEntry::Kind::claim, file};
}

// The text of a claim, whether its run has ended (its lock is free), or why
// the ledger fails.
struct ReadClaim {
  bool stale = false;
  FileText text = {};
  std::string failure = {};
};

// Reads the claim open at `file` (at `where`), and closes it.
ReadClaim readOpenClaim(int file, const std::string& where) {
  ReadClaim claim;
  // The claimer holds its file under an exclusive lock while it lives, from
  // before the file has its name.
  claim.stale = ledger_directory::lockRetrying(file, LOCK_SH | LOCK_NB) == 0;
  if (!claim.stale && errno != EWOULDBLOCK) {
    claim.failure = reason("cannot lock the claim " + where, errno);
  } else {
    claim.text = readDescriptor(file, 4096);
    if (claim.text.error != 0) {
      claim.failure = reason("cannot read the claim " + where, claim.text.error);
    }
  }
  close(file);
  return claim;
}

// Whether the file or directory open at `descriptor` has been deleted: it
// keeps its inode while a descriptor holds it, with no link left. A failed
// fstat() says nothing of it.
bool isUnlinked(int descriptor) noexcept {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && status.st_nlink == 0;
}

}  // namespace

ClaimLedger::ClaimLedger() : ClaimLedger(ledger_directory::usualPlace()) {}

ClaimLedger::ClaimLedger(LedgerPlace place) : place_(std::move(place)) {
  ledger_directory::Opened opened = ledger_directory::open(place_);
  parent_ = opened.parent;
  if (opened.directories.empty()) {
    state_ = LedgerState::unplaced;
    problem_ = std::move(opened.problem);
    path_ = place_.path();
    return;
  }
  state_ = LedgerState::open;
  directories_ = std::move(opened.directories);
  paths_ = std::move(opened.paths);
  own_ = opened.own;
  path_ = paths_[own_];
}

ClaimLedger::~ClaimLedger() {
  withdraw();
  unlock();
  for (const int directory : directories_) {
    close(directory);
  }
  if (parent_ >= 0) {
    close(parent_);
  }
}

void ClaimLedger::refreshDirectories() {
  // Directories that other runs made since: their claims are read too, and
  // their locks taken. The one this run publishes in stays first.
  ledger_directory::Opened opened{parent_, directories_, paths_, own_, {}};
  ledger_directory::addNew(place_, opened);
  directories_ = std::move(opened.directories);
  paths_ = std::move(opened.paths);
  own_ = opened.own;
}

LedgerLock ClaimLedger::lock(std::chrono::milliseconds patience) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + patience;
  unlock();
  try {
    refreshDirectories();
  } catch (...) {
    // Without memory for a new name the directories known serve.
  }
  while (locked_ < directories_.size()) {
    const int directory = directories_[locked_];
    if (ledger_directory::lockRetrying(directory, LOCK_EX | LOCK_NB) == 0) {
      ++locked_;
      continue;
    }
    if (errno != EWOULDBLOCK) {
      error_ = errno;
      problem_ = reason("cannot lock " + paths_[locked_], error_);
      unlock();
      return LedgerLock::failed;
    }
    waitedFor_ = paths_[locked_];
    waitedForDescriptor_ = directory;
    if (Clock::now() >= deadline) {
      unlock();
      return LedgerLock::timedOut;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  return LedgerLock::locked;
}

void ClaimLedger::unlock() noexcept {
  while (locked_ > 0) {
    --locked_;
    flock(directories_[locked_], LOCK_UN);
  }
}

std::optional<LockHolder> ClaimLedger::lockHolder() const {
  return waitedForDescriptor_ < 0 ? std::nullopt : ledger_directory::holderOf(waitedForDescriptor_);
}

std::vector<std::string> ClaimLedger::claims() {
  std::vector<std::string> found;
  ended_.clear();
  failure_.clear();
  for (std::size_t which = 0; which < directories_.size(); ++which) {
    if (!readDirectory(which, found)) {
      return {};
    }
  }
  return found;
}

bool ClaimLedger::readDirectory(std::size_t which, std::vector<std::string>& found) {
  const int listing = openat(directories_[which], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    failure_ = reason("cannot read the claims in " + paths_[which], errno);
    if (listing >= 0) {
      close(listing);
    }
    return false;
  }
  bool read = true;
  for (;;) {
    errno = 0;
    const dirent* const entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) {
        failure_ = reason("cannot read the claims in " + paths_[which], errno);
        read = false;
      }
      break;
    }
    const std::string_view name(entry->d_name);
    // What the listing already says is no regular file is not even looked at.
    const bool other = entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN;
    if (other || !name.starts_with(kClaimPrefix) || (which == own_ && name == claimName_)) {
      continue;
    }
    if (!readEntry(which, entry->d_name, found)) {
      read = false;
      break;
    }
  }
  closedir(entries);
  return read;
}

bool ClaimLedger::readEntry(std::size_t which, const char* name, std::vector<std::string>& found) {
  const int directory = directories_[which];
  const std::string where = paths_[which] + '/' + name;
  struct stat before {};
  if (fstatat(directory, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return true;  // withdrawn since the listing
    }
    failure_ = reason("cannot read the status of the claim " + where, errno);
    return false;
  }
  const PassedOver seen{
      static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino),
      static_cast<std::int64_t>(before.st_mtime), static_cast<std::int64_t>(before.st_size)};
  const auto known = std::find_if(passedOver_.begin(), passedOver_.end(),
                                  [&](const auto& entry) { return entry.first == where; });
  if (known != passedOver_.end() && known->second == seen) {
    return true;
  }
  const auto passOver = [&] {
    if (known != passedOver_.end()) {
      known->second = seen;
    } else {
      passedOver_.emplace_back(where, seen);
    }
    return true;
  };
  if (!isClaimFile(before)) {
    return passOver();
  }
  const OpenedEntry opened = openClaim(directory, name, before, where);
  if (opened.kind == OpenedEntry::Kind::notAClaim) {
    return passOver();
  }
  if (opened.kind == OpenedEntry::Kind::failed) {
    failure_ = opened.failure;
    return false;
  }
  ReadClaim claim = readOpenClaim(opened.file, where);
  if (!claim.failure.empty()) {
    failure_ = std::move(claim.failure);
    return false;
  }
  const bool stale = claim.stale;
  if (stale) {
    if (locked_ == directories_.size()) {
      unlinkat(directory, name, 0);
    }
    ended_.push_back(std::move(claim.text.text));
  } else {
    found.push_back(std::move(claim.text.text));
  }
  return true;
}

bool ClaimLedger::publish(std::int64_t pid, std::uint64_t arrival, std::string_view text) {
  if (claim_ < 0) {
    const std::string name =
        std::string(kClaimPrefix) + std::to_string(pid) + '.' + std::to_string(arrival);
    int error = 0;
    const NewClaim made = createLocked(directories_[own_], name, error);
    if (made.file < 0) {
      problem_ = reason("cannot publish a claim in " + path_, error);
      return false;
    }
    errno = 0;
    const auto size = static_cast<ssize_t>(text.size());
    if (pwrite(made.file, text.data(), text.size(), 0) != size ||
        linkClaim(directories_[own_], made, name) != 0) {
      problem_ = reason("cannot publish a claim in " + path_, errno != 0 ? errno : ENOSPC);
      close(made.file);
      return false;
    }
    claim_ = made.file;
    claimName_ = name;
    claimPid_ = pid;
    claimArrival_ = arrival;
    claimText_ = text;
    return true;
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
  claimText_ = text;
  return true;
}

bool ClaimLedger::claimGone() const noexcept {
  if (claim_ < 0) {
    return false;
  }
  return isUnlinked(claim_) || isUnlinked(directories_[own_]);
}

bool ClaimLedger::republish() {
  if (!claimGone()) {
    return true;
  }
  const bool directoryGone = isUnlinked(directories_[own_]);
  // The old file is nobody's to read: only its descriptor and its lock go.
  close(claim_);
  claim_ = -1;
  claimName_.clear();
  if (directoryGone) {
    ledger_directory::Opened opened = ledger_directory::open(place_);
    if (opened.directories.empty()) {
      problem_ = std::move(opened.problem);
      return false;
    }
    unlock();
    for (const int directory : directories_) {
      close(directory);
    }
    if (parent_ >= 0) {
      close(parent_);
    }
    parent_ = opened.parent;
    directories_ = std::move(opened.directories);
    paths_ = std::move(opened.paths);
    own_ = opened.own;
    path_ = paths_[own_];
  }
  const std::string text = claimText_;
  return publish(claimPid_, claimArrival_, text);
}

void ClaimLedger::withdraw() noexcept {
  if (claim_ >= 0) {
    unlinkat(directories_[own_], claimName_.c_str(), 0);
    close(claim_);
    claim_ = -1;
    claimName_.clear();
  }
}

}  // namespace platform
