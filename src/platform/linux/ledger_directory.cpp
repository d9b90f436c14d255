#include "platform/linux/ledger_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <variant>

#include "platform/files.hpp"

namespace platform::ledger_directory {

namespace {

// An interrupted flock() is tried again at once, this many times in all.
constexpr int kInterruptedTries = 100;
// Names tried for a new suffixed directory before giving up.
constexpr int kNameTries = 16;

// Why a place cannot serve, in words that follow its path.
struct Refused {
  std::string why;
};

[[nodiscard]] std::string withErrno(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

[[nodiscard]] std::string joined(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + '/' + name;
}

// Whether a directory of status `status` is safe to hold the ledger's
// directory: owned by root or this user, and writable by no one else
// unless its sticky bit keeps others from moving what they do not own.
[[nodiscard]] std::optional<std::string> unsafeParent(const struct stat& status,
                                                      const std::string& path) {
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    return path + " is another user's, who could move the ledger away";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
    return path + " can be written by other users and has no sticky bit";
  }
  return std::nullopt;
}

// The parent `path`, resolved, and each directory from the root down to it
// opened without following a link and checked: an O_PATH descriptor of the
// last. Each is opened by its whole path, which no one else can change once
// the directories above it have passed the check.
[[nodiscard]] std::variant<int, Refused> openParent(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return Refused{withErrno("cannot resolve " + path, errno)};
  }
  const std::string_view whole(resolved);
  std::string walked = "/";
  std::size_t end = 0;
  for (;;) {
    const int directory = ::open(walked.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (directory < 0 || fstat(directory, &status) != 0) {
      const int error = errno;
      if (directory >= 0) {
        close(directory);
      }
      return Refused{withErrno("cannot open " + walked, error)};
    }
    if (const std::optional<std::string> unsafe = unsafeParent(status, walked)) {
      close(directory);
      return Refused{*unsafe};
    }
    if (end >= whole.size()) {
      return directory;
    }
    close(directory);
    end = std::min(whole.find('/', end + 1), whole.size());
    walked = std::string(whole.substr(0, end));
  }
}

// What the entry `name` of `parent` is, where it cannot be opened as a
// directory of this user's.
[[nodiscard]] std::string whatItIs(int parent, const std::string& name, int error) {
  struct stat status {};
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return withErrno("cannot be opened", error);
  }
  if (S_ISLNK(status.st_mode)) {
    return "is a symlink, which is not followed";
  }
  if (!S_ISDIR(status.st_mode)) {
    return "is not a directory";
  }
  if (status.st_uid != geteuid()) {
    return "is another user's";
  }
  return withErrno("cannot be opened", error);
}

// The directory `name` of `parent`, made first where `create`, opened
// without following a link and checked on its descriptor: this user's, and
// made private (0700) where its bits were looser.
[[nodiscard]] std::variant<int, Refused> openPrivate(int parent, const std::string& name,
                                                     bool create) {
  if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Refused{withErrno("cannot be made", errno)};
  }
  const int directory =
      openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (directory < 0) {
    return Refused{whatItIs(parent, name, errno)};
  }
  struct stat status {};
  std::optional<std::string> refused;
  if (fstat(directory, &status) != 0) {
    refused = withErrno("cannot be read", errno);
  } else if (status.st_uid != geteuid()) {
    refused = "is another user's";
  } else if ((status.st_mode & 07777) != S_IRWXU && fchmod(directory, S_IRWXU) != 0) {
    refused = withErrno("cannot be made private", errno);
  }
  if (refused) {
    close(directory);
    return Refused{*refused};
  }
  return directory;
}

// Every directory of this user's in `parent` named `name` with a suffix,
// opened, by name.
[[nodiscard]] std::vector<std::pair<std::string, int>> findSuffixed(int parent,
                                                                    const std::string& name) {
  std::vector<std::pair<std::string, int>> found;
  const int listing = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) {
      close(listing);
    }
    return found;
  }
  const std::string prefix = name + '.';
  while (const dirent* const entry = readdir(entries)) {
    const std::string_view entryName(entry->d_name);
    struct stat status {};
    if (!entryName.starts_with(prefix) || entryName.size() == prefix.size() ||
        fstatat(parent, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
      continue;
    }
    const std::variant<int, Refused> opened = openPrivate(parent, entry->d_name, false);
    if (const int* const directory = std::get_if<int>(&opened)) {
      found.emplace_back(entry->d_name, *directory);
    }
  }
  closedir(entries);
  std::sort(found.begin(), found.end());
  return found;
}

// Makes a new suffixed directory of `name` in `parent`: its name, or why not.
[[nodiscard]] std::variant<std::string, Refused> makeSuffixed(int parent, const std::string& name) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string made = name + '.';
    for (int k = 0; k < 8; ++k) {
      made += kLetters[random() % kLetters.size()];
    }
    if (mkdirat(parent, made.c_str(), 0700) == 0) {
      return made;
    }
    error = errno;
    if (error != EEXIST) {
      break;
    }
  }
  return Refused{withErrno("and no directory of its name with a suffix can be made", error)};
}

// The one line of a ledger that has no place: why, and what the user can do.
[[nodiscard]] std::string unplaced(const std::string& why) {
  return why + "; set SOLVER_RUNTIME_DIR to a directory that only this user can open";
}

// Puts `found` into `opened` in the order of the locks (a path's name sorts
// before its suffixed ones), keeping the one it publishes in; a directory
// it holds already is closed again.
void merge(Opened& opened, const std::string& parent,
           const std::vector<std::pair<std::string, int>>& found) {
  const std::string own = opened.paths.empty() ? std::string() : opened.paths[opened.own];
  std::vector<std::pair<std::string, int>> all;
  for (std::size_t k = 0; k < opened.paths.size(); ++k) {
    all.emplace_back(opened.paths[k], opened.directories[k]);
  }
  for (const auto& [name, directory] : found) {
    std::string path = joined(parent, name);
    if (std::any_of(all.begin(), all.end(),
                    [&](const auto& known) { return known.first == path; })) {
      close(directory);
    } else {
      all.emplace_back(std::move(path), directory);
    }
  }
  std::sort(all.begin(), all.end());
  opened.paths.clear();
  opened.directories.clear();
  for (auto& [path, directory] : all) {
    if (path == own) {
      opened.own = opened.paths.size();
    }
    opened.paths.push_back(std::move(path));
    opened.directories.push_back(directory);
  }
}

}  // namespace

int lockRetrying(int descriptor, int operation) noexcept {
  int result = -1;
  for (int tries = 0; tries < kInterruptedTries; ++tries) {
    result = flock(descriptor, operation);
    if (result == 0 || errno != EINTR) {
      break;
    }
  }
  return result;
}

LedgerPlace usualPlace() {
  return ledgerPlace(
      static_cast<std::uint32_t>(geteuid()),
      [](const char* name) -> std::optional<std::string> {
        const char* const value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
      },
      [](const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
               status.st_uid == geteuid();
      });
}

Opened open(const LedgerPlace& place) {
  Opened opened;
  std::variant<int, Refused> parent = openParent(place.parent);
  if (const Refused* const refused = std::get_if<Refused>(&parent)) {
    opened.problem =
        unplaced("the ledger of runs cannot be kept in " + place.parent + ": " + refused->why);
    return opened;
  }
  opened.parent = std::get<int>(parent);
  const std::variant<int, Refused> usual = openPrivate(opened.parent, place.name, true);
  if (const int* const directory = std::get_if<int>(&usual)) {
    opened.paths.push_back(place.path());
    opened.directories.push_back(*directory);
  } else if (place.chosen) {
    opened.problem = unplaced(place.path() + ' ' + std::get<Refused>(usual).why);
    return opened;
  }
  if (!place.chosen) {
    std::vector<std::pair<std::string, int>> suffixed = findSuffixed(opened.parent, place.name);
    if (opened.paths.empty() && suffixed.empty()) {
      // Made before the directories are looked for again, so that of any
      // two runs the later to look finds the other's.
      const std::variant<std::string, Refused> made = makeSuffixed(opened.parent, place.name);
      if (const Refused* const refused = std::get_if<Refused>(&made)) {
        opened.problem =
            unplaced(place.path() + ' ' + std::get<Refused>(usual).why + ", " + refused->why);
        return opened;
      }
      suffixed = findSuffixed(opened.parent, place.name);
    }
    merge(opened, place.parent, suffixed);
  }
  if (opened.paths.empty()) {
    opened.problem = unplaced(place.path() + ' ' + std::get<Refused>(usual).why);
  }
  return opened;
}

void addNew(const LedgerPlace& place, Opened& opened) {
  if (opened.parent < 0 || place.chosen) {
    return;
  }
  std::vector<std::pair<std::string, int>> found = findSuffixed(opened.parent, place.name);
  // The usual directory, where another run made it since the squat went.
  const std::variant<int, Refused> usual = openPrivate(opened.parent, place.name, false);
  if (const int* const directory = std::get_if<int>(&usual)) {
    found.emplace_back(place.name, *directory);
  }
  merge(opened, place.parent, found);
}

std::optional<LockHolder> holderOf(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> pid =
      parseLockHolder(readFile("/proc/locks").text, major(status.st_dev), minor(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino));
  if (!pid) {
    return std::nullopt;
  }
  const std::optional<ProcessStat> stat =
      parseProcessStat(readFile("/proc/" + std::to_string(*pid) + "/stat", 4096).text);
  return LockHolder{*pid, stat ? stat->state : '?'};
}

}  // namespace platform::ledger_directory
