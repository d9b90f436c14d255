#include "memory/construction.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include "platform/claim_ledger.hpp"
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

// The ledger of platform/claim_ledger.hpp.
class SystemLedger final : public Ledger {
 public:
  [[nodiscard]] bool usable() const override { return ledger_.usable(); }
  [[nodiscard]] std::string problem() const override { return ledger_.problem(); }
  [[nodiscard]] std::string path() const override { return ledger_.path(); }
  [[nodiscard]] LockResult lock(std::chrono::milliseconds patience) override {
    switch (ledger_.lock(patience)) {
      case platform::LedgerLock::locked:
        return LockResult::locked;
      case platform::LedgerLock::timedOut:
        return LockResult::timedOut;
      case platform::LedgerLock::failed:
        break;
    }
    return LockResult::failed;
  }
  void unlock() override { ledger_.unlock(); }
  [[nodiscard]] Look look() override {
    Look look;
    for (const std::string& text : ledger_.claims()) {
      // A file that holds no claim yet is its run's, which has not
      // published: it builds nothing yet.
      const std::optional<Claim> claim = parseClaim(text);
      if (!claim) {
        continue;
      }
      Sibling sibling{*claim, 0, false};
      // Only the process that published the claim: not another that reuses
      // its number, nor one of another pid namespace.
      const std::optional<platform::ProcessState> state = platform::processState(claim->pid);
      if (state && state->startTime == claim->startTime) {
        sibling.stopped = state->stopped || platform::isFrozen(claim->cgroup);
        sibling.resident = state->resident;
      }
      look.siblings.push_back(std::move(sibling));
    }
    for (const std::string& text : ledger_.ended()) {
      // A file that held no claim: its run died before it published, so
      // before it built.
      if (const std::optional<Claim> claim = parseClaim(text)) {
        look.ended.push_back(*claim);
      }
    }
    look.failure = ledger_.failure();
    return look;
  }
  [[nodiscard]] std::uint64_t residentNow(const Sibling& sibling) override {
    return platform::residentBytesOf(sibling.claim.pid, sibling.claim.startTime)
        .value_or(sibling.resident);
  }
  [[nodiscard]] bool publish(const Claim& claim) override {
    return ledger_.publish(claim.pid, claim.arrival, formatClaim(claim));
  }
  void withdraw() override { ledger_.withdraw(); }

 private:
  platform::ClaimLedger ledger_;
};

class SystemSurroundings final : public Surroundings {
 public:
  explicit SystemSurroundings(bool withLedger) : withLedger_(withLedger) {}
  [[nodiscard]] platform::MemoryLimits limits() override { return platform::readMemoryLimits(); }
  [[nodiscard]] std::uint64_t processors() override { return platform::possibleProcessors(); }
  [[nodiscard]] Self self() override {
    const platform::ProcessIdentity self = platform::thisProcess();
    return Self{self.pid, self.startTime, self.now, self.resident};
  }
  [[nodiscard]] std::unique_ptr<Ledger> openLedger() override {
    return withLedger_ ? std::make_unique<SystemLedger>() : nullptr;
  }
  [[nodiscard]] std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  bool withLedger_;
};

// The rooms that `limits` state, or the limit that cannot be read.
struct RoomsRead {
  std::vector<Room> rooms;
  std::optional<platform::UnreadableLimit> unreadable;
};
RoomsRead roomsRead(const platform::MemoryLimits& limits) {
  if (limits.unreadable) {
    return RoomsRead{{}, limits.unreadable};
  }
  return RoomsRead{roomsOf(limits), std::nullopt};
}

// One admission: the request's needs, and the steps of its turn.
class Turns {
 public:
  Turns(const ListRequest& request, const Admission& admission,
        const std::function<void(const Waiting&)>& waiting)
      : admission_(admission),
        surroundings_(*admission.surroundings),
        waiting_(waiting),
        bytes_(Bytes{request.count} * request.elementBytes),
        plan_(planConstruction(request.count, request.capacity, request.elementBytes,
                               request.growth, request.layout, request.answerBuffer)),
        processors_(surroundings_.processors()),
        margin_(boundMargin(plan_.touched, request.layout, processors_)),
        needs_{plan_.touched, plan_.address,
               constructionNeed(request.count, request.capacity, request.elementBytes,
                                request.growth, Charge::mappedSpan, request.layout)} {}

  Decision run() {
    std::unique_ptr<Ledger> ledger = surroundings_.openLedger();
    if (!ledger || !ledger->usable()) {
      Decision decision = judgeAlone();
      // Said only where the list is built: a refusal is the one line then.
      if (decision.grant && ledger && !ledger->problem().empty()) {
        decision.notice = ledger->problem() + "; going on without the other runs' claims";
      }
      return decision;
    }
    return takeTurns(std::move(ledger));
  }

 private:
  // Judges the rooms alone, as a run without siblings does.
  Decision judgeAlone() {
    RoomsRead read = roomsRead(surroundings_.limits());
    Decision decision;
    if (read.unreadable) {
      decision.unreadable = std::move(read.unreadable);
      return decision;
    }
    if (read.rooms.empty() && bytes_ > kMax) {
      decision.pastMemory = true;
      return decision;
    }
    if (std::optional<Refusal> refusal = judge(needs_, read.rooms, margin_)) {
      decision.refusal = std::move(refusal);
      return decision;
    }
    auto grant = std::make_shared<Grant>();
    grant->rooms = std::move(read.rooms);
    grant->processors = processors_;
    decision.grant = std::move(grant);
    return decision;
  }

  // The decision that the run cannot take its turn, for `why`.
  static Decision lost(Ledger& ledger, std::string why) {
    ledger.unlock();
    ledger.withdraw();
    Decision decision;
    decision.lostTurn = std::move(why);
    return decision;
  }

  Decision takeTurns(std::unique_ptr<Ledger> ledger) {
    const Self self = surroundings_.self();
    // What the run will hold at most: what it holds already (its program,
    // and a sanitizer's runtime where there is one), its list's need and the
    // margin. A sibling counts what of it is not yet resident as taken.
    // The ledger's figure is 64-bit: a need past it, which no room holds,
    // is published as UINT64_MAX.
    const Bytes need = Bytes{self.resident} + plan_.touched + margin_.touched;
    Claim claim{self.arrival,
                self.pid,
                self.startTime,
                false,
                need > kMax ? kMax : static_cast<std::uint64_t>(need),
                {}};
    std::vector<Ended> ended;
    // The siblings' claims that the last look found.
    std::vector<Claim> seen;
    // Until when a refusal by a room that a sibling shared before its end
    // looks again: set by the first such refusal, once.
    std::optional<std::chrono::steady_clock::time_point> lookAgainUntil;
    bool published = false;
    // A look that may end in a build or a refusal, or the first one, is
    // taken under the lock; a waiting run's other looks read without it,
    // and one that finds its turn looks again under the lock to take it.
    bool underLock = true;
    for (;;) {
      if (underLock) {
        switch (ledger->lock(kLedgerPatience)) {
          case LockResult::locked:
            break;
          case LockResult::timedOut: {
            const std::string why = "another run has held the lock of " + ledger->path() + " for " +
                                    std::to_string(kLedgerPatience.count() / 1000) + " s";
            if (!admission_.mayWait) {
              return lost(*ledger, why);
            }
            // It may be building: this run goes on waiting, and says why.
            waiting_(Waiting{0, 0, 0, why});
            continue;
          }
          case LockResult::failed:
            return lost(*ledger, ledger->problem());
        }
      }
      Look look = ledger->look();
      if (!look.failure.empty()) {
        if (underLock) {
          return lost(*ledger, look.failure);
        }
        underLock = true;
        continue;
      }
      const auto now = surroundings_.now();
      recordEnds(ended, look.ended, now);
      // A builder that ended normally withdrew its claim once its list was
      // freed, but the rest of its memory goes back only as it exits: its
      // claim gone since the last look counts as ended now, as a stale one
      // does.
      recordEnds(ended, vanishedSince(seen, look), now);
      seen.clear();
      std::transform(look.siblings.begin(), look.siblings.end(), std::back_inserter(seen),
                     [](const Sibling& sibling) { return sibling.claim; });
      platform::MemoryLimits limits = surroundings_.limits();
      // Known by the kernel's identity where it was read, so that siblings
      // that see the cgroup through other mounts or namespaces match it.
      claim.cgroup = limits.ownCgroupIdentity.empty() ? limits.ownCgroup : limits.ownCgroupIdentity;
      RoomsRead read = roomsRead(limits);
      if (read.unreadable) {
        ledger->unlock();
        ledger->withdraw();
        Decision decision;
        decision.unreadable = std::move(read.unreadable);
        return decision;
      }
      if (read.rooms.empty() && bytes_ > kMax) {
        ledger->unlock();
        ledger->withdraw();
        Decision decision;
        decision.pastMemory = true;
        return decision;
      }
      // What a building sibling holds, read before the rooms and again
      // after them: the lesser counts, so that a sibling that frees a block
      // between the reads, or takes more, is never counted as holding more
      // than the rooms saw it hold, and what it will take again counts.
      for (Sibling& sibling : look.siblings) {
        if (sibling.claim.building) {
          sibling.resident = std::min(sibling.resident, ledger->residentNow(sibling));
        }
      }
      Turn turn = takeTurn(needs_, margin_, read.rooms, claim.arrival, claim.pid, look.siblings,
                           admission_.mayWait);
      if (turn.kind == TurnKind::refuse && mayStillBeFreeing(turn.refusal->room, ended, now)) {
        // A sibling that has just ended in the room that refuses may still
        // be giving its memory back: look again before refusing, for at
        // most kSettling.
        if (!lookAgainUntil) {
          lookAgainUntil = now + kSettling;
        }
        if (now < *lookAgainUntil) {
          turn.kind = TurnKind::wait;
        }
      }
      if (turn.kind != TurnKind::wait && !underLock) {
        underLock = true;
        continue;
      }
      switch (turn.kind) {
        case TurnKind::build: {
          claim.building = true;
          if (!ledger->publish(claim)) {
            return lost(*ledger, ledger->problem());
          }
          ledger->unlock();
          auto grant = std::make_shared<Grant>();
          grant->rooms = std::move(turn.rooms);
          grant->processors = processors_;
          grant->claim = std::move(ledger);
          Decision decision;
          decision.grant = std::move(grant);
          return decision;
        }
        case TurnKind::refuse: {
          ledger->unlock();
          ledger->withdraw();
          Decision decision;
          decision.refusal = std::move(turn.refusal);
          return decision;
        }
        case TurnKind::wait:
          break;
      }
      if (!published) {
        if (!ledger->publish(claim)) {
          return lost(*ledger, ledger->problem());
        }
        published = true;
      }
      // Shown with no lock held: a terminal may hold up its writer.
      ledger->unlock();
      underLock = false;
      waiting_(Waiting{turn.waitedRuns, turn.waitedBytes, turn.waitedStopped, {}});
      surroundings_.sleep(kWaitPoll);
    }
  }

  const Admission& admission_;
  Surroundings& surroundings_;
  const std::function<void(const Waiting&)>& waiting_;
  Bytes bytes_;
  ConstructionPlan plan_;
  std::uint64_t processors_;
  Margin margin_;
  Needs needs_;
};

}  // namespace

std::shared_ptr<Surroundings> systemSurroundings(bool withLedger) {
  return std::make_shared<SystemSurroundings>(withLedger);
}

Decision admit(const ListRequest& request, const Admission& admission,
               const std::function<void(const Waiting&)>& waiting) {
  if (!isCheckedList(request.count, request.elementBytes)) {
    return {};
  }
  return Turns(request, admission, waiting).run();
}

const char* TurnError::what() const noexcept {
  return "the list cannot take its turn among the other runs";
}

void enforce(const Decision& decision) {
  if (decision.refusal) {
    throw ListMemoryError(*decision.refusal);
  }
  if (decision.unreadable) {
    throw UnreadableLimitError(*decision.unreadable);
  }
  if (!decision.lostTurn.empty()) {
    throw TurnError(decision.lostTurn);
  }
  if (decision.pastMemory) {
    throw std::bad_alloc();
  }
}

void requireGrowthRoom(const Grant* grant, std::uint64_t held, std::uint64_t block,
                       const PageLayout& layout) {
  const auto need = [&](Charge charge) { return growthNeed(held, block, charge, layout); };
  const Bytes touched = need(Charge::touchedPages);
  std::vector<Room> read;
  if (grant == nullptr) {
    const platform::MemoryLimits limits = platform::readMemoryLimits();
    if (limits.unreadable) {
      throw UnreadableLimitError(*limits.unreadable);
    }
    read = roomsOf(limits);
  }
  const std::optional<Refusal> refusal =
      judge({touched, need(Charge::addressSpace), need(Charge::mappedSpan)},
            grant != nullptr ? grant->rooms : read,
            boundMargin(touched, layout,
                        grant != nullptr ? grant->processors : platform::possibleProcessors()));
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

}  // namespace solver
