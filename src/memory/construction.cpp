#include "memory/construction.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include "memory/claims.hpp"
#include "platform/claim_ledger.hpp"
#include "platform/memory_limits.hpp"

#include "support/checked_math.hpp"

namespace solver {

namespace {

constexpr std::uint64_t kMax = support::kSaturated;

// The rooms that each growth is checked against: those of the construction
// prepared last, beside its siblings' claims, or this process's read once.
std::optional<std::vector<Room>> preparedRooms;

// How long after a sibling's end its memory may still be on its way back
// to the kernel: another process that reads its /proc files holds its
// memory for as long as the read lasts.
constexpr std::chrono::milliseconds kSettling{200};

// A sibling that had ended, whose claim this run removed at `when`.
struct Ended {
  std::chrono::steady_clock::time_point when;
  std::string cgroup;
};

// Whether a refusal by `room` waits for the memory of a sibling of `ended`
// that may still be on its way back: one that shared the room and whose
// claim was removed less than kSettling ago.
[[nodiscard]] bool mayStillBeFreeing(const Room& room, const std::vector<Ended>& ended) {
  const auto now = std::chrono::steady_clock::now();
  return std::any_of(ended.begin(), ended.end(), [&](const Ended& gone) {
    return now - gone.when < kSettling && sharesRoom(room, gone.cgroup);
  });
}

// The rooms of this process now, and in `ownCgroup`, where given, the
// directory of its memory cgroup. Throws UnreadableLimitError where a file
// that states one of its limits cannot be read: that limit may be the one
// the list passes.
std::vector<Room> readRooms(std::string* ownCgroup = nullptr) {
  platform::MemoryLimits limits = platform::readMemoryLimits();
  if (limits.unreadable) {
    throw UnreadableLimitError(*limits.unreadable);
  }
  if (ownCgroup != nullptr) {
    *ownCgroup =
        std::move(limits.ownCgroupIdentity.empty() ? limits.ownCgroup : limits.ownCgroupIdentity);
  }
  return roomsOf(limits);
}

const std::vector<Room>& growthRooms() {
  if (!preparedRooms) {
    preparedRooms = readRooms();
  }
  return *preparedRooms;
}

// The ledger of this process, opened by its first checked construction and
// kept, with the claim it published, for as long as the process lives: the
// finished list is held while the answer is written. Never destroyed, so
// that no exit handler withdraws the claim before the list is freed;
// withdrawClaim() does, once it is. A process that ends otherwise leaves its
// claim to the kernel, which frees the process's memory before it closes
// its files, and so drops the claim's lock only once the memory is back.
platform::ClaimLedger* openedLedger = nullptr;

platform::ClaimLedger& ledger() {
  if (openedLedger == nullptr) {
    openedLedger = new platform::ClaimLedger;
  }
  return *openedLedger;
}

// The refusal of `refusal`, its need in MiB stated exactly.
[[noreturn]] void refuse(Refusal refusal, std::uint64_t count, std::uint64_t capacity,
                         std::uint64_t elementBytes, Growth growth, const PageLayout& layout,
                         std::uint64_t processors, std::uint64_t answerBuffer) {
  refusal.needMiB = statedNeedMiB(count, capacity, elementBytes, growth, layout, processors,
                                  chargeOf(refusal.room.source), answerBuffer);
  throw ListMemoryError(refusal);
}

}  // namespace

Preparation prepareConstruction(std::uint64_t count, std::uint64_t capacity,
                                std::uint64_t elementBytes, Growth growth, const PageLayout& layout,
                                const ConstructionOptions& options) {
  const Bytes bytes = Bytes{count} * elementBytes;
  if (bytes < kCheckedListBytes) {
    return {};
  }
  const ConstructionPlan plan =
      planConstruction(count, capacity, elementBytes, growth, layout, options.answerBuffer);
  const std::uint64_t processors = platform::possibleProcessors();
  const Margin margin = boundMargin(plan.touched, layout, processors);
  const Needs needs{
      plan.touched, plan.address,
      constructionNeed(count, capacity, elementBytes, growth, Charge::mappedSpan, layout)};

  Preparation preparation;
  // Judges the rooms alone, as a run without siblings does. A limit that
  // cannot be read refuses the list whatever the other runs hold; no line
  // of the ledger's is printed then.
  const auto judgeAlone = [&] {
    preparedRooms = readRooms();
    if (preparedRooms->empty()) {
      // No limit is known, but a size past 64 bits passes any machine.
      if (bytes > kMax) {
        throw std::bad_alloc();
      }
      return;
    }
    if (const std::optional<Refusal> refusal = judge(needs, *preparedRooms, margin)) {
      refuse(*refusal, count, capacity, elementBytes, growth, layout, processors,
             options.answerBuffer);
    }
  };

  platform::ClaimLedger& claims = ledger();
  if (!claims.usable()) {
    preparation.notice = claims.problem().empty()
                             ? std::string()
                             : claims.problem() + "; going on without the other runs' claims";
    judgeAlone();
    return preparation;
  }
  const platform::ProcessIdentity self = platform::thisProcess();
  // What the run will hold at most: what it holds already (its program,
  // and a sanitizer's runtime where there is one), its list's need and the
  // margin. A sibling counts what of it is not yet resident as taken.
  // The ledger's figure is 64-bit: a need past it, which no room holds,
  // is published as UINT64_MAX.
  const Bytes need = self.resident + plan.touched + margin.touched;
  const std::uint64_t claimed = need > kMax ? kMax : static_cast<std::uint64_t>(need);
  Claim claim{self.now, self.pid, self.startTime, false, claimed, {}};
  // The siblings that had ended whose claims this run removed, and when.
  std::vector<Ended> ended;
  for (;;) {
    switch (claims.lock(kLedgerPatience)) {
      case platform::LedgerLock::locked:
        break;
      case platform::LedgerLock::timedOut:
        preparation.notice = "another run has held the lock of " + claims.path() + " for " +
                             std::to_string(kLedgerPatience.count() / 1000) +
                             " s; going on without it";
        judgeAlone();
        return preparation;
      case platform::LedgerLock::failed:
        preparation.notice = "cannot lock " + claims.path() + ": " +
                             std::strerror(claims.errorNumber()) + "; going on without it";
        judgeAlone();
        return preparation;
    }
    // Unlocked however this look ends, by a refusal too.
    struct Unlock {
      platform::ClaimLedger& ledger;
      ~Unlock() { ledger.unlock(); }
    } const unlock{claims};

    // The claims before the rooms: a sibling that ends in between is then
    // counted in both, never in neither (its memory is freed before the
    // kernel drops its claim's lock).
    const std::vector<Sibling> siblings = claims.siblings();
    std::transform(claims.ended().begin(), claims.ended().end(), std::back_inserter(ended),
                   [](const Claim& gone) {
                     return Ended{std::chrono::steady_clock::now(), gone.cgroup};
                   });
    const std::vector<Room> rooms = readRooms(&claim.cgroup);
    if (rooms.empty() && bytes > kMax) {
      throw std::bad_alloc();
    }
    Turn turn = takeTurn(needs, margin, rooms, claim.arrival, claim.pid, siblings, options.mayWait);
    if (turn.kind == TurnKind::refuse && mayStillBeFreeing(turn.refusal->room, ended)) {
      // A sibling that has just ended in the room that refuses may still be
      // giving its memory back: look again before refusing.
      turn.kind = TurnKind::wait;
    }
    switch (turn.kind) {
      case TurnKind::build:
        claim.building = true;
        static_cast<void>(claims.publish(claim));
        preparedRooms = std::move(turn.rooms);
        return preparation;
      case TurnKind::refuse:
        claims.withdraw();
        refuse(*turn.refusal, count, capacity, elementBytes, growth, layout, processors,
               options.answerBuffer);
      case TurnKind::wait:
        static_cast<void>(claims.publish(claim));
        break;
    }
    // Shown with no lock held: a terminal may hold up its writer.
    claims.unlock();
    if (options.waiting) {
      options.waiting(turn.waitedRuns, turn.waitedBytes);
    }
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void withdrawClaim() noexcept {
  if (openedLedger != nullptr) {
    openedLedger->withdraw();
  }
}

void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout) {
  const auto need = [&](Charge charge) { return growthNeed(held, block, charge, layout); };
  const Bytes touched = need(Charge::touchedPages);
  const std::optional<Refusal> refusal =
      judge({touched, need(Charge::addressSpace), need(Charge::mappedSpan)}, growthRooms(),
            boundMargin(touched, layout, platform::possibleProcessors()));
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

}  // namespace solver
