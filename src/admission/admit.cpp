#include "admission/admit.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/checked_math.hpp"

namespace solver {

namespace {

constexpr std::uint64_t kMax = support::kSaturated;

// Whether `a` and `b` are the claims of one run.
[[nodiscard]] bool sameRun(const Claim& a, const Claim& b) noexcept {
  return a.pid == b.pid && a.arrival == b.arrival && a.startTime == b.startTime;
}

// A sibling that had ended, first found so at `when`: a stale claim that
// cannot be removed is found again at each look, and is no fresh end.
struct Ended {
  std::chrono::steady_clock::time_point when;
  Claim claim;
};

// Whether a refusal by `room` may wait for the memory of a sibling of
// `ended` that may still be on its way back: one that shared the room and
// ended less than kSettling before `now`.
[[nodiscard]] bool mayStillBeFreeing(const Room& room, const std::vector<Ended>& ended,
                                     std::chrono::steady_clock::time_point now) {
  return std::any_of(ended.begin(), ended.end(), [&](const Ended& gone) {
    return now - gone.when < kSettling && sharesRoom(room, gone.claim.cgroup);
  });
}

// Records the claims of `found` that `ended` does not hold yet, as ended now.
void recordEnds(std::vector<Ended>& ended, const std::vector<Claim>& found,
                std::chrono::steady_clock::time_point now) {
  for (const Claim& claim : found) {
    const bool known = std::any_of(ended.begin(), ended.end(),
                                   [&](const Ended& gone) { return sameRun(gone.claim, claim); });
    if (!known) {
      ended.push_back(Ended{now, claim});
    }
  }
}

// The claims of builders in `seen`, an earlier look's, that `look` finds
// neither live nor ended: their runs withdrew them at exit, once their
// lists were freed. A waiting run holds too little to wait for.
[[nodiscard]] std::vector<Claim> vanishedSince(const std::vector<Claim>& seen, const Look& look) {
  std::vector<Claim> vanished;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(vanished), [&](const Claim& before) {
    const auto same = [&](const Claim& claim) { return sameRun(claim, before); };
    return before.building &&
           std::none_of(look.siblings.begin(), look.siblings.end(),
                        [&](const Sibling& now) { return same(now.claim); }) &&
           std::none_of(look.ended.begin(), look.ended.end(), same);
  });
  return vanished;
}

// The state of the ledger's lock.
enum class Lock { held, released };

// The ledger for one admission: unlocks where the lock is held, and
// withdraws the claim, on every exit but the grant's, which keeps it.
class LedgerHold {
 public:
  explicit LedgerHold(std::unique_ptr<Ledger> ledger) noexcept : ledger_(std::move(ledger)) {}
  LedgerHold(const LedgerHold&) = delete;
  LedgerHold& operator=(const LedgerHold&) = delete;
  ~LedgerHold() {
    if (ledger_) {
      unlock();
      ledger_->withdraw();
    }
  }
  [[nodiscard]] Ledger& ledger() noexcept { return *ledger_; }
  [[nodiscard]] Lock state() const noexcept { return lock_; }
  [[nodiscard]] platform::LedgerLock lock(std::chrono::milliseconds patience) {
    const platform::LedgerLock result = ledger_->lock(patience);
    lock_ = result == platform::LedgerLock::locked ? Lock::held : Lock::released;
    return result;
  }
  void unlock() {
    if (lock_ == Lock::held) {
      ledger_->unlock();
      lock_ = Lock::released;
    }
  }
  // Unlocks, and hands the ledger, with the claim it holds, to a grant.
  [[nodiscard]] std::unique_ptr<Ledger> keep() {
    unlock();
    return std::move(ledger_);
  }

 private:
  std::unique_ptr<Ledger> ledger_;
  Lock lock_ = Lock::released;
};

// What one look found: the siblings, and the rooms read after them.
struct Observation {
  Look look;
  std::vector<Room> rooms;
  std::chrono::steady_clock::time_point now;
};

// A look that cannot decide without the lock: it is taken again under it.
struct LookUnderLock {};

using Looked = std::variant<Observation, LookUnderLock, Admitted>;

// What the run does after a look.
struct Step {
  Turn turn;
  /// The turn needs a look under the lock before it is acted on.
  bool lookUnderLock = false;
  /// The wait is for memory that a sibling that ended may still be giving
  /// back, which changes nothing in the ledger: looked at again soon.
  bool settling = false;
};

// One admission: the request's needs, and the steps of its turn.
class Turns {
 public:
  Turns(const ListRequest& request, const Admission& admission, WaitSink& sink)
      : surroundings_(admission.surroundings),
        mayWait_(admission.mayWait),
        sink_(sink),
        bytes_(Bytes{request.count} * request.elementBytes),
        layout_(request.layout),
        processors_(surroundings_.processors()),
        need_(needOf(request, processors_)),
        plan_(need_.plan),
        margin_(need_.margin),
        needs_(need_.needs) {}

  Admitted run() {
    std::unique_ptr<Ledger> ledger = surroundings_.openLedger();
    if (!ledger || ledger->state() == platform::LedgerState::absent) {
      return judgeAlone();
    }
    if (ledger->state() == platform::LedgerState::unplaced) {
      // Built as if alone, it could pass a room beside runs it cannot see.
      return LostTurn{NoLedgerPlace{ledger->problem()}};
    }
    return takeTurns(LedgerHold(std::move(ledger)));
  }

 private:
  Admitted judgeAlone();
  Admitted takeTurns(LedgerHold hold);
  std::optional<Admitted> lockOrWait(LedgerHold& hold);
  Looked observe(LedgerHold& hold);
  Step decide(const Observation& seen, Lock lock);
  std::optional<Admitted> act(Step& step, LedgerHold& hold);
  std::optional<Admitted> keepSeen(Ledger& ledger);
  void countKept(Look& look);
  [[nodiscard]] Admitted granted(std::vector<Room> rooms, std::unique_ptr<Ledger> claim) const;
  [[nodiscard]] Claim firstClaim();
  [[nodiscard]] bool publish(Ledger& ledger) const {
    return ledger.publish(claim_.pid, claim_.arrival, formatClaim(claim_));
  }

  Surroundings& surroundings_;
  bool mayWait_;
  WaitSink& sink_;
  Bytes bytes_;
  PageLayout layout_;
  std::uint64_t processors_;
  ListNeed need_;
  const ConstructionPlan& plan_;
  const Margin& margin_;
  const Needs& needs_;
  // The state of the turns, from one look to the next.
  Claim claim_;
  std::vector<Ended> ended_;
  std::vector<Claim> seen_;
  // The builders seen before the ledger was lost, counted while they live
  // and have not published again.
  std::vector<Claim> kept_;
  std::optional<std::chrono::steady_clock::time_point> lookAgainUntil_;
  bool published_ = false;
  bool toldLockHeld_ = false;
};

Admitted Turns::granted(std::vector<Room> rooms, std::unique_ptr<Ledger> claim) const {
  auto grant = std::make_shared<Grant>();
  grant->layout = layout_;
  grant->rooms = std::move(rooms);
  grant->processors = processors_;
  grant->claim = std::move(claim);
  return Granted{std::move(grant)};
}

// Judges the rooms alone, as a run without siblings does.
Admitted Turns::judgeAlone() {
  platform::MemoryLimits limits = surroundings_.limits();
  if (limits.unreadable) {
    return std::move(*limits.unreadable);
  }
  std::vector<Room> rooms = roomsOf(limits);
  if (rooms.empty() && bytes_ > kMax) {
    return PastMemory{};
  }
  if (std::optional<Refusal> refusal = judge(needs_, rooms, margin_)) {
    return std::move(*refusal);
  }
  return granted(std::move(rooms), nullptr);
}

// What the run will hold at most: what it holds already (its program, and a
// sanitizer's runtime where there is one), its list's need and the margin.
// The ledger's figure is 64-bit: a need past it is published as UINT64_MAX.
Claim Turns::firstClaim() {
  const platform::ProcessIdentity self = surroundings_.self();
  const Bytes need = Bytes{self.resident} + plan_.touched + margin_.touched;
  return Claim{self.now,
               self.pid,
               self.startTime,
               false,
               need > kMax ? kMax : static_cast<std::uint64_t>(need),
               {}};
}

// The loop of turns: lock or wait, look, decide, act. The first look, and
// any that may end in a build or a refusal, is taken under the lock; a
// waiting run's other looks read without it.
Admitted Turns::takeTurns(LedgerHold hold) {
  claim_ = firstClaim();
  bool underLock = true;
  for (;;) {
    if (underLock) {
      if (std::optional<Admitted> lost = lockOrWait(hold)) {
        return std::move(*lost);
      }
      if (hold.state() != Lock::held) {
        continue;
      }
    }
    Looked looked = observe(hold);
    if (auto* end = std::get_if<Admitted>(&looked)) {
      return std::move(*end);
    }
    if (std::holds_alternative<LookUnderLock>(looked)) {
      underLock = true;
      continue;
    }
    Step step = decide(std::get<Observation>(looked), hold.state());
    if (step.lookUnderLock) {
      underLock = true;
      continue;
    }
    if (std::optional<Admitted> end = act(step, hold)) {
      return std::move(*end);
    }
    underLock = false;
  }
}

// Takes the lock; a lock held by another run for the whole patience is a
// loss without waiting, and otherwise is waited for, said once.
std::optional<Admitted> Turns::lockOrWait(LedgerHold& hold) {
  switch (hold.lock(kLedgerPatience)) {
    case platform::LedgerLock::locked:
      return std::nullopt;
    case platform::LedgerLock::timedOut: {
      const std::string waitedFor = hold.ledger().lockWaitedFor();
      LockHeld held{waitedFor.empty() ? hold.ledger().path() : waitedFor,
                    std::chrono::duration_cast<std::chrono::seconds>(kLedgerPatience),
                    hold.ledger().lockHolder()};
      if (!mayWait_) {
        return LostTurn{std::move(held)};
      }
      // It may be building: this run goes on waiting, and says why once.
      if (!toldLockHeld_) {
        toldLockHeld_ = true;
        sink_.lockHeld(held);
      }
      return std::nullopt;
    }
    case platform::LedgerLock::failed:
      break;
  }
  return LostTurn{hold.ledger().problem()};
}

// Reads the ledger, then the rooms, then what each building sibling holds
// again: the lesser reading counts, so that a sibling that frees a block
// between the reads, or takes more, is never counted as holding more than
// the rooms saw it hold.
Looked Turns::observe(LedgerHold& hold) {
  Look look = lookAt(hold.ledger(), surroundings_, claim_);
  countKept(look);
  if (!look.failure.empty()) {
    if (hold.state() == Lock::held) {
      return Admitted{LostTurn{std::move(look.failure)}};
    }
    return LookUnderLock{};
  }
  const auto now = surroundings_.now();
  recordEnds(ended_, look.ended, now);
  // A builder that ended withdrew its claim once its list was freed, but the
  // rest of its memory goes back only as it exits: it counts as ended now.
  recordEnds(ended_, vanishedSince(seen_, look), now);
  seen_.clear();
  std::transform(look.siblings.begin(), look.siblings.end(), std::back_inserter(seen_),
                 [](const Sibling& sibling) { return sibling.claim; });
  platform::MemoryLimits limits = surroundings_.limits();
  // Known by the kernel's identity where it was read, so that siblings that
  // see the cgroup through other mounts or namespaces match it.
  claim_.cgroup = limits.ownCgroupIdentity.empty() ? limits.ownCgroup : limits.ownCgroupIdentity;
  if (limits.unreadable) {
    return Admitted{std::move(*limits.unreadable)};
  }
  std::vector<Room> rooms = roomsOf(limits);
  if (rooms.empty() && bytes_ > kMax) {
    return Admitted{PastMemory{}};
  }
  for (Sibling& sibling : look.siblings) {
    if (sibling.claim.building) {
      sibling.resident =
          std::min(sibling.resident,
                   surroundings_.residentBytesOf(sibling.claim.pid, sibling.claim.startTime)
                       .value_or(sibling.resident));
    }
  }
  return Observation{std::move(look), std::move(rooms), now};
}

// The pure step, and the settling of a sibling that has just ended in the
// room that refuses: its memory may still be on its way back, so the run
// looks again before refusing, for at most kSettling.
Step Turns::decide(const Observation& seen, Lock lock) {
  Step step{takeTurn(needs_, margin_, seen.rooms, claim_.arrival, claim_.pid, seen.look.siblings,
                     mayWait_)};
  if (step.turn.kind == TurnKind::refuse &&
      mayStillBeFreeing(step.turn.refusal->room, ended_, seen.now)) {
    if (!lookAgainUntil_) {
      lookAgainUntil_ = seen.now + kSettling;
    }
    if (seen.now < *lookAgainUntil_) {
      step.turn.kind = TurnKind::wait;
      step.settling = true;
    }
  }
  step.lookUnderLock = step.turn.kind != TurnKind::wait && lock != Lock::held;
  return step;
}

// Builds, refuses, or publishes its waiting claim and waits with no lock
// held: a terminal may hold up its writer.
std::optional<Admitted> Turns::act(Step& step, LedgerHold& hold) {
  switch (step.turn.kind) {
    case TurnKind::build:
      claim_.building = true;
      if (!publish(hold.ledger())) {
        return LostTurn{hold.ledger().problem()};
      }
      return granted(std::move(step.turn.rooms), hold.keep());
    case TurnKind::refuse:
      return std::move(*step.turn.refusal);
    case TurnKind::wait:
      break;
  }
  if (!published_) {
    if (!publish(hold.ledger())) {
      return LostTurn{hold.ledger().problem()};
    }
    published_ = true;
  }
  hold.unlock();
  sink_.waiting(step.turn.waited);
  surroundings_.waitForChange(step.settling ? kSettlingPoll : kWaitPoll);
  return keepSeen(hold.ledger());
}

// Where the waiting claim has gone from the ledger (its file or directory
// deleted), publishes it again, and keeps counting the builders last seen,
// whose claims may have gone with it.
std::optional<Admitted> Turns::keepSeen(Ledger& ledger) {
  if (!ledger.claimGone()) {
    return std::nullopt;
  }
  for (const Claim& claim : seen_) {
    const auto same = [&](const Claim& kept) { return sameRun(kept, claim); };
    if (claim.building && std::none_of(kept_.begin(), kept_.end(), same)) {
      kept_.push_back(claim);
    }
  }
  if (!ledger.republish()) {
    return LostTurn{ledger.problem()};
  }
  return std::nullopt;
}

// Adds to `look` the kept builders that it does not find and that still
// live; a kept builder found again, or ended, is no longer kept.
void Turns::countKept(Look& look) {
  std::erase_if(kept_, [&](const Claim& kept) {
    const bool found =
        std::any_of(look.siblings.begin(), look.siblings.end(),
                    [&](const Sibling& sibling) { return sameRun(sibling.claim, kept); });
    const std::optional<platform::ProcessState> state = surroundings_.processState(kept.pid);
    if (found || !state || state->startTime != kept.startTime) {
      return true;
    }
    look.siblings.push_back(Sibling{kept, state->resident, state->stopped || state->frozen});
    return false;
  });
}

}  // namespace

Look lookAt(Ledger& ledger, Surroundings& surroundings, const Claim& self) {
  Look look;
  for (const std::string& text : ledger.claims()) {
    // A file that holds no claim yet is its run's, which has not published:
    // it builds nothing yet.
    const std::optional<Claim> claim = parseClaim(text);
    if (!claim) {
      continue;
    }
    Sibling sibling{*claim, 0, false};
    const bool later =
        !claim->building && (claim->arrival > self.arrival ||
                             (claim->arrival == self.arrival && claim->pid > self.pid));
    // A waiting run reads this for each sibling at each look: the cost of
    // a crowd's wait grows with the square of its size.
    const std::optional<platform::ProcessState> state =
        later ? std::nullopt : surroundings.processState(claim->pid);
    if (state && state->startTime == claim->startTime) {
      sibling.stopped = state->stopped || state->frozen;
      sibling.resident = state->resident;
    }
    look.siblings.push_back(std::move(sibling));
  }
  for (const std::string& text : ledger.ended()) {
    // A file that held no claim: its run died before it published.
    if (const std::optional<Claim> claim = parseClaim(text)) {
      look.ended.push_back(*claim);
    }
  }
  look.failure = ledger.failure();
  return look;
}

ListNeed needOf(const ListRequest& request, std::uint64_t processors) noexcept {
  const ConstructionPlan plan =
      planConstruction(request.count, request.capacity, request.elementBytes, request.growth,
                       request.layout, request.answerBuffer);
  const Margin margin = boundMargin(plan.touched, request.layout, processors);
  return ListNeed{plan, margin,
                  Needs{plan.touched, plan.address,
                        constructionNeed(request.count, request.capacity, request.elementBytes,
                                         request.growth, Charge::mappedSpan, request.layout)}};
}

Admitted admit(const ListRequest& request, const Admission& admission, WaitSink& sink) {
  if (!request.checked) {
    auto grant = std::make_shared<Grant>();
    grant->layout = request.layout;
    return Granted{std::move(grant)};
  }
  return Turns(request, admission, sink).run();
}

}  // namespace solver
