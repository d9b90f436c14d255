#include "platform/claim_ledger.hpp"

#include "platform/decimal.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform {

namespace {

// Splits off the field that `text` starts with, up to a space or its end.
std::string_view takeField(std::string_view& text) noexcept {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  // A line feed ends a field too, so the last number of a text reaches decimal() without it.
  const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

// Whether the comma-separated `list` holds `word`.
bool listsWord(std::string_view list, std::string_view word) noexcept {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == word) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    list.remove_prefix(comma + 1);
  }
}

// The fields of one line of `text`, split at runs of spaces.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::string_view field = takeField(line); !field.empty(); field = takeField(line)) {
    fields.push_back(field);
  }
  return fields;
}

// Calls `visit` with the fields of each line of `text`.
template <class Visit>
void forEachLineFields(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    visit(fieldsOf(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// The path of a cgroup line "ID:CONTROLLERS:PATH" of /proc/PID/cgroup whose
// controllers name `controller` (v1), or of "0::PATH" where it is empty (v2).
std::optional<std::string_view> cgroupPath(std::string_view cgroups, std::string_view controller) {
  while (!cgroups.empty()) {
    const std::size_t end = std::min(cgroups.find('\n'), cgroups.size());
    const std::string_view line = cgroups.substr(0, end);
    cgroups.remove_prefix(std::min(end + 1, cgroups.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view names = line.substr(first + 1, second - first - 1);
    const bool match = controller.empty() ? line.substr(0, first) == "0" && names.empty()
                                          : listsWord(names, controller);
    if (match) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// The directory in which the mounted hierarchy of `type` ("cgroup" with the
// super option `option`, or "cgroup2") shows the cgroup `path`; std::nullopt
// where none is mounted or the cgroup lies outside what the mount shows.
std::optional<std::string> mountedCgroup(std::string_view mounts, std::string_view type,
                                         std::string_view option, std::string_view path) {
  std::optional<std::string> found;
  forEachLineFields(mounts, [&](const std::vector<std::string_view>& fields) {
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (found || fields.size() < 6 || fields.end() - dash < 4 || dash[1] != type ||
        (!option.empty() && !listsWord(dash[3], option))) {
      return;
    }
    const std::string_view root = fields[3];
    std::string_view below = path;
    if (root != "/") {
      if (!below.starts_with(root) || (below.size() > root.size() && below[root.size()] != '/')) {
        return;
      }
      below.remove_prefix(root.size());
    }
    if (below.find("/..") != std::string_view::npos) {
      return;
    }
    if (below == "/") {
      below = {};
    }
    std::string dir(fields[4] == "/" ? std::string_view() : fields[4]);
    dir.append(below);
    found = std::move(dir);
  });
  return found;
}

}  // namespace

LedgerPlace ledgerPlace(
    std::uint32_t user,
    const std::function<std::optional<std::string>(const char* name)>& environment,
    const std::function<bool(const std::string& path)>& isOwnDirectory) {
  // A relative path would depend on the directory the run starts in.
  const auto absolute = [&](const char* name) {
    std::optional<std::string> value = environment(name);
    return value && value->starts_with('/') ? value : std::nullopt;
  };
  if (std::optional<std::string> chosen = absolute("SOLVER_RUNTIME_DIR")) {
    // Without its trailing slashes, through which open() would follow a
    // symlink that O_NOFOLLOW is there to refuse.
    while (chosen->size() > 1 && chosen->back() == '/') {
      chosen->pop_back();
    }
    const std::size_t slash = chosen->rfind('/');
    return LedgerPlace{slash == 0 ? "/" : chosen->substr(0, slash), chosen->substr(slash + 1),
                       true};
  }
  if (user == 0) {
    return LedgerPlace{"/run", "solver"};
  }
  // An XDG_RUNTIME_DIR of another user's, as su leaves it, is not this one's.
  if (const std::optional<std::string> given = absolute("XDG_RUNTIME_DIR");
      given && isOwnDirectory(*given)) {
    return LedgerPlace{*given, "solver"};
  }
  const std::string runtime = "/run/user/" + std::to_string(user);
  if (isOwnDirectory(runtime)) {
    return LedgerPlace{runtime, "solver"};
  }
  return LedgerPlace{absolute("TMPDIR").value_or("/tmp"), "solver-" + std::to_string(user)};
}

std::optional<std::int64_t> parseLockHolder(std::string_view locks, std::uint32_t major,
                                            std::uint32_t minor, std::uint64_t inode) noexcept {
  // "ID: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END", MAJ and MIN in
  // hexadecimal of at least two digits.
  std::optional<std::int64_t> holder;
  forEachLineFields(locks, [&](const std::vector<std::string_view>& fields) {
    if (holder || fields.size() < 6 || fields[1] != "FLOCK") {
      return;
    }
    const std::string_view file = fields[5];
    const std::size_t first = file.find(':');
    const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
    if (second == std::string_view::npos) {
      return;
    }
    const std::optional<std::uint64_t> fileMajor = parseHexadecimal(file.substr(0, first));
    const std::optional<std::uint64_t> fileMinor =
        parseHexadecimal(file.substr(first + 1, second - first - 1));
    const std::optional<std::uint64_t> fileInode = parseDecimal(file.substr(second + 1));
    const std::optional<std::uint64_t> pid = parseDecimal(fields[4]);
    if (fileMajor == major && fileMinor == minor && fileInode == inode && pid &&
        *pid <= static_cast<std::uint64_t>(INT64_MAX)) {
      holder = static_cast<std::int64_t>(*pid);
    }
  });
  return holder;
}

FreezerFiles freezerFiles(std::string_view cgroups, std::string_view mounts) {
  FreezerFiles files;
  if (const std::optional<std::string_view> v1 = cgroupPath(cgroups, "freezer")) {
    if (const std::optional<std::string> dir = mountedCgroup(mounts, "cgroup", "freezer", *v1)) {
      files.v1State = *dir;
      files.v1State->append("/freezer.state");
    }
  }
  if (const std::optional<std::string_view> v2 = cgroupPath(cgroups, "")) {
    if (const std::optional<std::string> dir = mountedCgroup(mounts, "cgroup2", "", *v2)) {
      files.v2Events = *dir == "/" ? std::string() : *dir;
      files.v2Events->append("/cgroup.events");
    }
  }
  return files;
}

bool saysFrozen(std::string_view v1State, std::string_view v2Events) noexcept {
  if (v1State == "FROZEN\n" || v1State == "FREEZING\n") {
    return true;
  }
  return v2Events.starts_with("frozen 1\n") ||
         v2Events.find("\nfrozen 1\n") != std::string_view::npos;
}

std::optional<ProcessStat> parseProcessStat(std::string_view text) noexcept {
  const std::size_t name = text.rfind(')');
  if (name == std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(name + 1);
  // Field 3, the state, is the first after the name; the start time is
  // field 22.
  const std::string_view state = takeField(text);
  if (state.size() != 1) {
    return std::nullopt;
  }
  std::string_view field;
  for (int number = 4; number <= 22; ++number) {
    field = takeField(text);
  }
  const std::optional<std::uint64_t> start = parseDecimal(field);
  if (!start) {
    return std::nullopt;
  }
  return ProcessStat{state == "T" || state == "t", *start, state.front()};
}

std::optional<std::uint64_t> parseResidentBytes(std::string_view text,
                                                std::uint64_t pageBytes) noexcept {
  static_cast<void>(takeField(text));
  const std::optional<std::uint64_t> pages = parseDecimal(takeField(text));
  if (!pages || (pageBytes != 0 && *pages > UINT64_MAX / pageBytes)) {
    return std::nullopt;
  }
  return *pages * pageBytes;
}

}  // namespace platform
