#ifndef SOLVER_MEMORY_CLAIMS_HPP
#define SOLVER_MEMORY_CLAIMS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/model.hpp"
#include "memory/rooms.hpp"

/// Claims: how runs of the program that share a room take turns (the rule is
/// in docs/memory.md). Each checked run publishes, in a moment under the
/// ledger's lock (platform/claim_ledger.hpp), what it will charge; a run
/// that judges its room counts what its siblings have claimed and not yet
/// charged as taken, and a run that would fit without its siblings waits
/// for them, in the order the runs arrived. Everything here is pure: the
/// ledger reads and writes the claims, admission/admit.hpp takes turns.
namespace solver {

/// One run's claim.
struct Claim {
  /// When the run first published a claim, in nanoseconds of a clock that
  /// every process of the machine shares: the order of turns.
  std::uint64_t arrival = 0;
  /// The process, and its start time in clock ticks since boot, which tell
  /// it from a later process that reuses the number.
  std::int64_t pid = 0;
  std::uint64_t startTime = 0;
  /// True once the run builds; false while it waits for its turn.
  bool building = false;
  /// The most it will hold under touched pages, in bytes: what it held when
  /// it first claimed, its list's need and the margin.
  std::uint64_t need = 0;
  /// The directory of its memory cgroup; empty where it has none.
  std::string cgroup;

  friend bool operator==(const Claim&, const Claim&) = default;
};

/// Returns the ledger's text of `claim`: one line of its fields, separated
/// by spaces, the cgroup last. Ex. "1000 42 7 1 268435456 /sys/fs/cgroup/a\n".
[[nodiscard]] std::string formatClaim(const Claim& claim);

/// Returns the claim that formatClaim() wrote as `text`, or std::nullopt
/// for any other text: every number decimal, `building` 0 or 1, the line
/// ending in one line feed.
[[nodiscard]] std::optional<Claim> parseClaim(std::string_view text);

/// Another run's claim, and how that run stands now.
struct Sibling {
  Claim claim;
  /// The memory it holds now, in bytes: 0 where it cannot be read.
  std::uint64_t resident = 0;
  /// Whether it is stopped (SIGSTOP, a debugger, a frozen cgroup). A
  /// stopped run that waits holds no one up; one that builds still takes
  /// what it holds and what it has claimed, since it goes on when continued.
  bool stopped = false;
};

/// Returns whether a run in the memory cgroup `cgroup` is bounded by the
/// cgroup `directory`: the same cgroup or one below it. Both are the
/// kernel's identities of the cgroups (platform::CgroupRoom::identity,
/// "/DEV:INODE" for each level seen, outermost first), or their paths where
/// those are not known. A run of another cgroup namespace sees only the
/// levels below its namespace's root, so a cgroup is also below `directory`
/// where it names `directory`'s innermost identity at any of its levels.
/// Ex. sharesCgroup("/sys/fs/cgroup/a", "/sys/fs/cgroup/a/b") is true,
/// sharesCgroup("/sys/fs/cgroup/a", "/sys/fs/cgroup/ab") false,
/// sharesCgroup("/9:1/9:20", "/9:20/9:31") true.
[[nodiscard]] bool sharesCgroup(std::string_view directory, std::string_view cgroup) noexcept;

/// Returns whether a run in the memory cgroup `cgroup` shares `room` with
/// this run: the machine's room with every run, a cgroup's with the runs at
/// or below its directory; every other room is each process's own.
[[nodiscard]] bool sharesRoom(const Room& room, std::string_view cgroup) noexcept;

/// What a run does now.
enum class TurnKind {
  build,   ///< it fits beside every claim, and no earlier run waits
  wait,    ///< it would fit without its siblings: it waits for them
  refuse,  ///< it does not fit beside what others than its siblings hold
};

/// The runs that a waiting run waits for, and what they hold or have
/// claimed, in bytes; `stopped` of them are stopped (or frozen).
struct Waited {
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t stopped = 0;
};

/// The outcome of takeTurn().
struct Turn {
  TurnKind kind;
  /// For build: the rooms as they stand beside the siblings' claims, which
  /// each growth of the list is checked against.
  std::vector<Room> rooms;
  /// For refuse: the room that refuses, as it stands beside the claims.
  std::optional<Refusal> refusal;
  /// For wait: what it waits for.
  Waited waited;
};

/// Returns what a run whose construction needs `needs` (with `margin`),
/// which arrived at `arrival` as process `pid`, does against `rooms` while
/// `siblings` hold claims: build where every room holds its need beside
/// what the building siblings, stopped or not, have claimed and not yet
/// charged, and no earlier running sibling waits in a cgroup it shares;
/// wait, where `mayWait`, where every room would hold it once the siblings
/// that go before it are done; otherwise refuse, by the room it passes by
/// the most beside the claims (judge()). Without `mayWait` a run that finds
/// earlier runs waiting builds at once. docs/memory.md states the rule.
[[nodiscard]] Turn takeTurn(const Needs& needs, const Margin& margin,
                            const std::vector<Room>& rooms, std::uint64_t arrival, std::int64_t pid,
                            const std::vector<Sibling>& siblings, bool mayWait);

}  // namespace solver

#endif  // SOLVER_MEMORY_CLAIMS_HPP
