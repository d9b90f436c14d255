#include "memory/claims.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/decimal.hpp"
#include "support/checked_math.hpp"

namespace solver {

namespace {

using support::saturatingAdd;

[[nodiscard]] std::uint64_t saturatingSubtract(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}

// Takes the decimal number that `text` starts with, up to a space, into
// `value` (platform::parseDecimal()); false where there is none or it is out
// of `Integer`'s range.
template <class Integer>
bool takeNumber(std::string_view& text, Integer& value) {
  const std::size_t end = text.find(' ');
  if (end == std::string_view::npos) {
    return false;
  }
  const std::optional<std::uint64_t> number = platform::parseDecimal(text.substr(0, end));
  if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
    return false;
  }
  value = static_cast<Integer>(*number);
  text.remove_prefix(end + 1);
  return true;
}

// Whether the room `room` is shared with `sibling`.
[[nodiscard]] bool shares(const Room& room, const Sibling& sibling) noexcept {
  return sharesRoom(room, sibling.claim.cgroup);
}

// What a sibling has claimed and not yet charged: counted as taken while it
// builds, stopped or not: a stopped builder takes it once continued.
[[nodiscard]] std::uint64_t outstanding(const Sibling& sibling) noexcept {
  return sibling.claim.building ? saturatingSubtract(sibling.claim.need, sibling.resident) : 0;
}

// What a running sibling gives back when it ends: what it holds, and for
// one that builds as much as it claimed, since what it has charged can show
// before its resident memory does (and after it, while it exits).
[[nodiscard]] std::uint64_t releases(const Sibling& sibling) noexcept {
  return sibling.claim.building ? std::max(sibling.resident, sibling.claim.need) : sibling.resident;
}

// Whether `sibling` arrived before the run of `arrival` and `pid`.
[[nodiscard]] bool arrivedBefore(const Sibling& sibling, std::uint64_t arrival,
                                 std::int64_t pid) noexcept {
  return sibling.claim.arrival < arrival ||
         (sibling.claim.arrival == arrival && sibling.claim.pid < pid);
}

}  // namespace

std::string formatClaim(const Claim& claim) {
  return std::to_string(claim.arrival) + ' ' + std::to_string(claim.pid) + ' ' +
         std::to_string(claim.startTime) + ' ' + (claim.building ? '1' : '0') + ' ' +
         std::to_string(claim.need) + ' ' + claim.cgroup + '\n';
}

std::optional<Claim> parseClaim(std::string_view text) {
  if (text.empty() || text.back() != '\n') {
    return std::nullopt;
  }
  text.remove_suffix(1);
  Claim claim;
  int building = 0;
  if (!takeNumber(text, claim.arrival) || !takeNumber(text, claim.pid) ||
      !takeNumber(text, claim.startTime) || !takeNumber(text, building) || building > 1 ||
      !takeNumber(text, claim.need) || text.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  claim.building = building == 1;
  claim.cgroup = std::string(text);
  return claim;
}

bool sharesCgroup(std::string_view directory, std::string_view cgroup) noexcept {
  if (directory.empty()) {
    return false;
  }
  // Below the same levels.
  if (cgroup.substr(0, directory.size()) == directory &&
      (cgroup.size() == directory.size() || directory.ends_with('/') ||
       cgroup[directory.size()] == '/')) {
    return true;
  }
  // Below the same cgroup, seen from another namespace's root: an identity,
  // unlike a name, stands for one cgroup wherever it appears.
  const std::string_view innermost = directory.substr(directory.rfind('/') + 1);
  if (innermost.find(':') == std::string_view::npos) {
    return false;
  }
  for (std::size_t at = 0; (at = cgroup.find(innermost, at)) != std::string_view::npos;
       at += innermost.size()) {
    const std::size_t end = at + innermost.size();
    if (at > 0 && cgroup[at - 1] == '/' && (end == cgroup.size() || cgroup[end] == '/')) {
      return true;
    }
  }
  return false;
}

bool sharesRoom(const Room& room, std::string_view cgroup) noexcept {
  switch (room.source) {
    case LimitSource::physical:
      return true;
    case LimitSource::cgroup:
      return !room.directory.empty() && sharesCgroup(room.directory, cgroup);
    default:
      return false;
  }
}

Turn takeTurn(const Needs& needs, const Margin& margin, const std::vector<Room>& rooms,
              std::uint64_t arrival, std::int64_t pid, const std::vector<Sibling>& siblings,
              bool mayWait) {
  const auto goesBefore = [&](const Sibling& sibling) {
    return sibling.claim.building || (!sibling.stopped && arrivedBefore(sibling, arrival, pid));
  };
  // Each shared room as it stands beside the claims, and as it would stand
  // with the memory free of the siblings that go before this run: those
  // that build, and the running ones that wait and arrived earlier. A later run
  // that waits holds what it holds until this run has had its turn, so its
  // memory counts as now; were it counted as freed, the first run in line
  // could wait for the runs that wait for it, and none would ever build.
  std::vector<Room> beside = rooms;
  std::vector<Room> alone = rooms;
  for (std::size_t index = 0; index < rooms.size(); ++index) {
    for (const Sibling& sibling : siblings) {
      if (!shares(rooms[index], sibling)) {
        continue;
      }
      beside[index].bytes = saturatingSubtract(beside[index].bytes, outstanding(sibling));
      if (goesBefore(sibling)) {
        alone[index].bytes = saturatingAdd(alone[index].bytes, releases(sibling));
      }
    }
  }
  // The earlier runs that wait for a room this run would take from.
  const auto isAhead = [&](const Sibling& sibling) {
    return !sibling.stopped && !sibling.claim.building && arrivedBefore(sibling, arrival, pid) &&
           std::any_of(rooms.begin(), rooms.end(), [&](const Room& room) {
             return room.source == LimitSource::cgroup && shares(room, sibling);
           });
  };
  const bool anyAhead = std::any_of(siblings.begin(), siblings.end(), isAhead);

  std::optional<Refusal> refusal = judge(needs, beside, margin);
  if (!refusal && (!anyAhead || !mayWait)) {
    return Turn{TurnKind::build, std::move(beside), std::nullopt, 0, 0, 0};
  }
  if (!mayWait || judge(needs, alone, margin)) {
    if (refusal) {
      // Stated as the room is, with what the siblings' claims take of it.
      for (std::size_t index = 0; index < rooms.size(); ++index) {
        if (rooms[index].source == refusal->room.source &&
            rooms[index].directory == refusal->room.directory) {
          refusal->claimed = rooms[index].bytes - beside[index].bytes;
          refusal->room.bytes = rooms[index].bytes;
          break;
        }
      }
    }
    return Turn{TurnKind::refuse, {}, std::move(refusal), 0, 0, 0};
  }
  // Waited for: the earlier runs in line, and the running siblings that go
  // before this run in each room that does not hold the need beside the
  // claims.
  Turn turn{TurnKind::wait, {}, std::nullopt, 0, 0, 0};
  for (const Sibling& sibling : siblings) {
    bool waitedFor = isAhead(sibling);
    for (std::size_t index = 0; index < rooms.size() && !waitedFor; ++index) {
      const std::optional<Refusal> short_ = judge(needs, {beside[index]}, margin);
      waitedFor = short_ && goesBefore(sibling) && shares(rooms[index], sibling);
    }
    if (waitedFor) {
      ++turn.waitedRuns;
      turn.waitedStopped += sibling.stopped ? 1 : 0;
      turn.waitedBytes =
          saturatingAdd(turn.waitedBytes, saturatingAdd(sibling.resident, outstanding(sibling)));
    }
  }
  return turn;
}

}  // namespace solver
