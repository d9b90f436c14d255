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

namespace {

// A run's place in the line, against which its siblings are placed.
struct Place {
  std::uint64_t arrival;
  std::int64_t pid;

  // Whether `sibling` goes before this run: it builds (stopped or not), or
  // it waits, runs and arrived earlier.
  [[nodiscard]] bool goesBefore(const Sibling& sibling) const noexcept {
    return sibling.claim.building || (!sibling.stopped && arrivedBefore(sibling, arrival, pid));
  }
  // Whether `sibling` is an earlier run that waits for a cgroup of `rooms`
  // that this run would take from.
  [[nodiscard]] bool waitsAhead(const Sibling& sibling, const std::vector<Room>& rooms) const {
    return !sibling.stopped && !sibling.claim.building && arrivedBefore(sibling, arrival, pid) &&
           std::any_of(rooms.begin(), rooms.end(), [&](const Room& room) {
             return room.source == LimitSource::cgroup && shares(room, sibling);
           });
  }
};

// Each shared room as it stands beside the claims, and as it would stand
// with the memory free of the siblings that go before this run. A later run
// that waits holds what it holds until this run has had its turn, so its
// memory counts as now; were it counted as freed, the first run in line
// could wait for the runs that wait for it, and none would ever build.
struct SharedRooms {
  std::vector<Room> beside;
  std::vector<Room> alone;
};
[[nodiscard]] SharedRooms sharedRooms(const std::vector<Room>& rooms, const Place& place,
                                      const std::vector<Sibling>& siblings) {
  SharedRooms shared{rooms, rooms};
  for (std::size_t index = 0; index < rooms.size(); ++index) {
    for (const Sibling& sibling : siblings) {
      if (!shares(rooms[index], sibling)) {
        continue;
      }
      shared.beside[index].bytes =
          saturatingSubtract(shared.beside[index].bytes, outstanding(sibling));
      if (place.goesBefore(sibling)) {
        shared.alone[index].bytes = saturatingAdd(shared.alone[index].bytes, releases(sibling));
      }
    }
  }
  return shared;
}

// `refusal` stated as its room is, with what the siblings' claims take of it.
void stateAsTheRoomIs(Refusal& refusal, const std::vector<Room>& rooms,
                      const std::vector<Room>& beside) {
  for (std::size_t index = 0; index < rooms.size(); ++index) {
    if (rooms[index].source == refusal.room.source &&
        rooms[index].directory == refusal.room.directory) {
      refusal.claimed = rooms[index].bytes - beside[index].bytes;
      refusal.room.bytes = rooms[index].bytes;
      return;
    }
  }
}

// What a waiting run waits for: the earlier runs in line, and the running
// siblings that go before it in each room that does not hold the need
// beside the claims.
[[nodiscard]] Waited waitedFor(const Needs& needs, const Margin& margin,
                               const std::vector<Room>& rooms, const SharedRooms& shared,
                               const Place& place, const std::vector<Sibling>& siblings) {
  Waited waited;
  for (const Sibling& sibling : siblings) {
    bool waits = place.waitsAhead(sibling, rooms);
    for (std::size_t index = 0; index < rooms.size() && !waits; ++index) {
      const std::optional<Refusal> short_ = judge(needs, {shared.beside[index]}, margin);
      waits = short_ && place.goesBefore(sibling) && shares(rooms[index], sibling);
    }
    if (waits) {
      ++waited.runs;
      waited.stopped += sibling.stopped ? 1 : 0;
      waited.bytes =
          saturatingAdd(waited.bytes, saturatingAdd(sibling.resident, outstanding(sibling)));
    }
  }
  return waited;
}

}  // namespace

Turn takeTurn(const Needs& needs, const Margin& margin, const std::vector<Room>& rooms,
              std::uint64_t arrival, std::int64_t pid, const std::vector<Sibling>& siblings,
              bool mayWait) {
  const Place place{arrival, pid};
  SharedRooms shared = sharedRooms(rooms, place, siblings);
  const bool anyAhead = std::any_of(siblings.begin(), siblings.end(), [&](const Sibling& sibling) {
    return place.waitsAhead(sibling, rooms);
  });
  std::optional<Refusal> refusal = judge(needs, shared.beside, margin);
  if (!refusal && (!anyAhead || !mayWait)) {
    return Turn{TurnKind::build, std::move(shared.beside), std::nullopt, {}};
  }
  const bool waitWouldAnswer = !judge(needs, shared.alone, margin);
  if (!mayWait || !waitWouldAnswer) {
    if (refusal) {
      stateAsTheRoomIs(*refusal, rooms, shared.beside);
      if (waitWouldAnswer) {
        const Waited ahead = waitedFor(needs, margin, rooms, shared, place, siblings);
        refusal->aheadRuns = ahead.runs;
        refusal->aheadBytes = ahead.bytes;
      }
    }
    return Turn{TurnKind::refuse, {}, std::move(refusal), {}};
  }
  return Turn{
      TurnKind::wait, {}, std::nullopt, waitedFor(needs, margin, rooms, shared, place, siblings)};
}

}  // namespace solver
