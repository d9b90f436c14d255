#include "admission/admit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "memory/list_allocator.hpp"
#include "platform/claim_ledger.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#endif

// The construction step's loop with a fake ledger, fake limits and a fake
// clock: each interleaving of runs is a look, scripted.
namespace {

using platform::LedgerLock;
using solver::Claim;
using solver::Look;
using solver::Sibling;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
const std::string kCgroup = "/sys/fs/cgroup/solver-a";
const std::string kOwnCgroup = kCgroup + "/run";
constexpr std::int64_t kPid = 1050;
constexpr std::uint64_t kArrival = 50;
constexpr std::uint64_t kResident = 3 * kMiB;
const std::string kUnplaced =
    "/tmp/solver-1000 is a symlink, which is not followed; set SOLVER_RUNTIME_DIR to a directory "
    "that only this user can open";
// 3 * 10^7 elements: about 258 MiB touched at the peak of the last growth.
const solver::ListRequest kRequest{30000000, 0, 8, solver::Growth{1024},
                                   solver::PageLayout{4096, 2 * kMiB, true}};

// What the run's claim must say: what it holds, its need and its margin.
std::uint64_t claimedBytes() {
  const solver::ConstructionPlan plan = solver::planConstruction(
      kRequest.count, kRequest.capacity, kRequest.elementBytes, kRequest.growth, kRequest.layout);
  return static_cast<std::uint64_t>(solver::Bytes{kResident} + plan.touched +
                                    solver::boundMargin(plan.touched, kRequest.layout, 4).touched);
}

// What the fake ledger was asked, kept past the ledger, which a grant owns.
struct LedgerLog {
  std::vector<Claim> published;
  std::vector<bool> lookedUnderLock;
  int withdrawn = 0;
  int republished = 0;
  bool locked = false;
};

// One look as the test scripts it: what the ledger shows, what a second
// reading of each sibling's resident memory gives, and what the cgroup has
// free when the rooms are read.
struct Scene {
  Look look;
  std::uint64_t cgroupFree = 380 * kMiB;
  std::function<std::uint64_t(const Sibling&)> residentNow;
  // Whether the run's own claim has gone from the ledger after this look
  // (until it publishes it again), and the live runs whose claims the
  // ledger no longer shows.
  bool claimGone = false;
  std::vector<Sibling> unlisted = {};
};

class FakeLedger final : public solver::Ledger {
 public:
  FakeLedger(std::shared_ptr<LedgerLog> log, std::function<Scene(int)> scene,
             std::vector<LedgerLock> locks, bool publishes, platform::LedgerState state)
      : log_(std::move(log)),
        scene_(std::move(scene)),
        locks_(std::move(locks)),
        publishes_(publishes),
        state_(state) {
    if (state_ == platform::LedgerState::unplaced) {
      problem_ = kUnplaced;
    }
  }
  [[nodiscard]] platform::LedgerState state() const override { return state_; }
  [[nodiscard]] std::string problem() const override { return problem_; }
  [[nodiscard]] std::string path() const override { return "/run/solver-test"; }
  [[nodiscard]] LedgerLock lock(std::chrono::milliseconds /*patience*/) override {
    const LedgerLock result = tries_ < locks_.size() ? locks_[tries_] : LedgerLock::locked;
    ++tries_;
    if (result == LedgerLock::failed) {
      problem_ = "cannot lock /run/solver-test: No locks available";
    }
    log_->locked = result == LedgerLock::locked;
    return result;
  }
  void unlock() override { log_->locked = false; }
  [[nodiscard]] std::string lockWaitedFor() const override {
    return tries_ == 0 ? "" : "/run/solver-test.k3x9q2ab";
  }
  [[nodiscard]] std::optional<platform::LockHolder> lockHolder() const override {
    return platform::LockHolder{4242, 'T'};
  }
  [[nodiscard]] std::vector<std::string> claims() override {
    log_->lookedUnderLock.push_back(log_->locked);
    current_ = scene_(looks_++);
    std::vector<std::string> texts;
    std::transform(current_.look.siblings.begin(), current_.look.siblings.end(),
                   std::back_inserter(texts),
                   [](const Sibling& run) { return solver::formatClaim(run.claim); });
    return texts;
  }
  [[nodiscard]] std::vector<std::string> ended() const override {
    std::vector<std::string> texts;
    std::transform(current_.look.ended.begin(), current_.look.ended.end(),
                   std::back_inserter(texts), solver::formatClaim);
    return texts;
  }
  [[nodiscard]] std::string failure() const override { return current_.look.failure; }
  [[nodiscard]] bool publish(std::int64_t /*pid*/, std::uint64_t /*arrival*/,
                             const std::string& text) override {
    if (!publishes_) {
      problem_ = "cannot publish a claim in /run/solver-test: Read-only file system";
      return false;
    }
    log_->published.push_back(*solver::parseClaim(text));
    return true;
  }
  void withdraw() override { ++log_->withdrawn; }
  [[nodiscard]] bool claimGone() override { return current_.claimGone && republishedAt_ != looks_; }
  [[nodiscard]] bool republish() override {
    republishedAt_ = looks_;
    ++log_->republished;
    return true;
  }

  // The scene of the look in progress, which the rooms read next.
  [[nodiscard]] const Scene& current() const noexcept { return current_; }

 private:
  std::shared_ptr<LedgerLog> log_;
  std::function<Scene(int)> scene_;
  std::vector<LedgerLock> locks_;
  bool publishes_;
  platform::LedgerState state_;
  std::size_t tries_ = 0;
  int looks_ = 0;
  int republishedAt_ = -1;
  Scene current_;
  std::string problem_;
};

class FakeSurroundings final : public solver::Surroundings {
 public:
  std::shared_ptr<LedgerLog> log = std::make_shared<LedgerLog>();
  std::function<Scene(int)> scene = [](int) { return Scene{}; };
  std::vector<LedgerLock> locks;
  bool publishes = true;
  // Without a ledger, or with one in `ledgerState`.
  bool noLedger = false;
  platform::LedgerState ledgerState = platform::LedgerState::open;
  std::chrono::steady_clock::time_point clock{};
  int sleeps = 0;
  std::uint64_t aloneFree = 380 * kMiB;
  std::uint64_t cgroupLimit = 384 * kMiB;
  // The cgroups whose processes are frozen, as their pids' states say.
  std::vector<std::string> frozen;
  // The pids whose state the admission asked for, in order.
  std::vector<std::int64_t> statesRead;

  [[nodiscard]] platform::MemoryLimits limits() override {
    const std::uint64_t free = ledger_ != nullptr ? ledger_->current().cgroupFree : aloneFree;
    platform::MemoryLimits limits;
    limits.cgroup = platform::CgroupRoom{cgroupLimit, free, kCgroup};
    limits.cgroups = {*limits.cgroup};
    limits.ownCgroup = kOwnCgroup;
    limits.physical = 8192 * kMiB;
    return limits;
  }
  [[nodiscard]] std::uint64_t processors() override { return 4; }
  [[nodiscard]] platform::ProcessIdentity self() override {
    return platform::ProcessIdentity{kPid, 1, kArrival, kResident};
  }
  // How the scene's siblings stand, by their pid.
  [[nodiscard]] std::optional<platform::ProcessState> processState(std::int64_t pid) override {
    statesRead.push_back(pid);
    const Sibling* const found = scripted(pid);
    if (found == nullptr) {
      return std::nullopt;
    }
    const bool inFrozen =
        std::find(frozen.begin(), frozen.end(), found->claim.cgroup) != frozen.end();
    return platform::ProcessState{found->stopped, found->claim.startTime, found->resident,
                                  inFrozen};
  }
  [[nodiscard]] std::optional<std::uint64_t> residentBytesOf(std::int64_t pid,
                                                             std::uint64_t /*startTime*/) override {
    const Sibling* const found = scripted(pid);
    if (found == nullptr) {
      return std::nullopt;
    }
    const Scene& scripting = ledger_->current();
    return scripting.residentNow ? scripting.residentNow(*found) : found->resident;
  }
  [[nodiscard]] std::unique_ptr<solver::Ledger> openLedger() override {
    if (noLedger) {
      return nullptr;
    }
    auto ledger = std::make_unique<FakeLedger>(log, scene, locks, publishes, ledgerState);
    ledger_ = ledger.get();
    return ledger;
  }
  [[nodiscard]] std::chrono::steady_clock::time_point now() override { return clock; }
  void waitForChange(std::chrono::milliseconds duration) override {
    // A wait that never ends fails the test rather than hanging it.
    if (++sleeps > 10000) {
      throw std::runtime_error("the run waited for ever");
    }
    clock += duration;
  }

 private:
  [[nodiscard]] const Sibling* scripted(std::int64_t pid) const {
    if (ledger_ == nullptr) {
      return nullptr;
    }
    for (const std::vector<Sibling>* runs :
         {&ledger_->current().look.siblings, &ledger_->current().unlisted}) {
      const auto found = std::find_if(runs->begin(), runs->end(),
                                      [pid](const Sibling& run) { return run.claim.pid == pid; });
      if (found != runs->end()) {
        return &*found;
      }
    }
    return nullptr;
  }

  FakeLedger* ledger_ = nullptr;
};

Sibling sibling(std::uint64_t arrival, bool building, std::uint64_t need, std::uint64_t resident,
                const std::string& cgroup = kCgroup + "/other") {
  return Sibling{
      Claim{arrival, 1000 + static_cast<std::int64_t>(arrival), 1, building, need, cgroup},
      resident, false};
}

Sibling stoppedSibling(std::uint64_t arrival, bool building, std::uint64_t need,
                       std::uint64_t resident) {
  Sibling s = sibling(arrival, building, need, resident);
  s.stopped = true;
  return s;
}

// The outcome of an admission, and what it showed while it waited.
struct Outcome {
  solver::Admitted admitted;
  std::vector<solver::Waited> waits;
  std::vector<solver::LockHeld> held;

  [[nodiscard]] const solver::Grant* grant() const {
    const auto* granted = std::get_if<solver::Granted>(&admitted);
    return granted != nullptr ? granted->grant.get() : nullptr;
  }
  [[nodiscard]] const solver::Refusal* refusal() const {
    return std::get_if<solver::Refusal>(&admitted);
  }
  // The loss of the turn as the user reads it, empty where there is none.
  [[nodiscard]] std::string lost() const {
    const auto* loss = std::get_if<solver::LostTurn>(&admitted);
    if (loss == nullptr) {
      return "";
    }
    if (const auto* lock = std::get_if<solver::LockHeld>(&loss->why)) {
      return "another run has held the lock of " + lock->ledger + " for " +
             std::to_string(lock->waited.count()) + " s";
    }
    if (const auto* unplaced = std::get_if<solver::NoLedgerPlace>(&loss->why)) {
      return unplaced->why;
    }
    return std::get<std::string>(loss->why);
  }
};

// Records what the admission shows of its wait.
class Sink final : public solver::WaitSink {
 public:
  explicit Sink(Outcome& outcome) : outcome_(outcome) {}
  void waiting(const solver::Waited& waited) override { outcome_.waits.push_back(waited); }
  void lockHeld(const solver::LockHeld& held) override { outcome_.held.push_back(held); }

 private:
  Outcome& outcome_;
};

Outcome admit(FakeSurroundings& fake, bool mayWait) {
  Outcome outcome;
  Sink sink(outcome);
  outcome.admitted = solver::admit(kRequest, solver::Admission{fake, mayWait}, sink);
  return outcome;
}

// A scene whose looks show `siblings` for the first `looks` looks, then
// none (and at the first look without them, `endedAfter` ended).
std::function<Scene(int)> until(int looks, const std::vector<Sibling>& siblings,
                                std::uint64_t freeBefore, std::uint64_t freeAfter,
                                const std::vector<Claim>& endedAfter = {}) {
  return [=](int look) {
    // Built whole rather than assigned member by member, which GCC 12 at
    // -O3 on 32-bit ARM takes for a null dereference.
    return Scene{Look{look < looks ? siblings : std::vector<Sibling>{},
                      look == looks ? endedAfter : std::vector<Claim>{}, std::string()},
                 look < looks ? freeBefore : freeAfter, nullptr};
  };
}

TEST(ConstructionTest, TakesItsTurnThroughTheLoop) {
  enum class Kind { build, refuse, lost };
  struct Case {
    const char* what;
    std::function<Scene(int)> scene;
    bool mayWait;
    Kind kind;
    int waits;
    std::uint64_t waitedRuns;
    std::uint64_t waitedBytes;
    std::uint64_t waitedStopped;
  };
  const Sibling builder = sibling(10, true, 262 * kMiB, 0);
  const Case cases[] = {
      {"alone: builds at once", until(0, {}, 0, 380 * kMiB), true, Kind::build, 0, 0, 0, 0},
      {"beside a builder: waits, then builds once it has ended",
       until(3, {builder}, 380 * kMiB, 380 * kMiB), true, Kind::build, 3, 1, 262 * kMiB, 0},
      {"too little room alone: refused", until(0, {}, 0, 100 * kMiB), true, Kind::refuse, 0, 0, 0,
       0},
      {"--no-wait beside a builder: refused at once", until(3, {builder}, 380 * kMiB, 380 * kMiB),
       false, Kind::refuse, 0, 0, 0, 0},
      // A stopped builder takes what it claimed once continued.
      {"beside a stopped builder: waits, saying so",
       until(2, {stoppedSibling(10, true, 262 * kMiB, 60 * kMiB)}, 320 * kMiB, 380 * kMiB), true,
       Kind::build, 2, 1, 262 * kMiB, 1},
      {"--no-wait beside a stopped builder: refused",
       until(2, {stoppedSibling(10, true, 262 * kMiB, 60 * kMiB)}, 320 * kMiB, 380 * kMiB), false,
       Kind::refuse, 0, 0, 0, 0},
      // A stopped run that only waits holds no one up.
      {"behind a stopped waiter: builds at once",
       until(5, {stoppedSibling(10, false, 262 * kMiB, kMiB)}, 379 * kMiB, 379 * kMiB), true,
       Kind::build, 0, 0, 0, 0},
      {"behind a running waiter: waits",
       until(2, {sibling(10, false, 262 * kMiB, kMiB)}, 379 * kMiB, 379 * kMiB), true, Kind::build,
       2, 1, kMiB, 0},
      // The first in line never waits for the runs that wait behind it.
      {"first in line, short by what a later waiter holds: refused",
       until(5, {sibling(90, false, 262 * kMiB, 5 * kMiB)}, 260 * kMiB, 260 * kMiB), true,
       Kind::refuse, 0, 0, 0, 0},
      {"ahead of a later waiter: builds at once",
       until(5, {sibling(90, false, 262 * kMiB, kMiB)}, 379 * kMiB, 379 * kMiB), true, Kind::build,
       0, 0, 0, 0},
      {"beside a builder of an unrelated cgroup: builds at once",
       until(5, {sibling(10, true, 262 * kMiB, 0, "/sys/fs/cgroup/solver-b")}, 380 * kMiB,
             380 * kMiB),
       true, Kind::build, 0, 0, 0, 0},
      {"behind a waiter of an unrelated cgroup: builds at once",
       until(5, {sibling(10, false, 262 * kMiB, kMiB, "/sys/fs/cgroup/solver-b")}, 379 * kMiB,
             379 * kMiB),
       true, Kind::build, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurroundings fake;
    fake.scene = c.scene;
    const Outcome outcome = admit(fake, c.mayWait);
    const solver::Grant* const grant = outcome.grant();
    EXPECT_EQ(grant != nullptr, c.kind == Kind::build);
    EXPECT_EQ(outcome.refusal() != nullptr, c.kind == Kind::refuse);
    EXPECT_EQ(outcome.lost().empty(), c.kind != Kind::lost);
    ASSERT_EQ(outcome.waits.size(), static_cast<std::size_t>(c.waits));
    EXPECT_EQ(fake.sleeps, c.waits);
    // Each wait sleeps until the ledger changes, or for the interval at most.
    EXPECT_EQ(fake.clock - std::chrono::steady_clock::time_point{}, c.waits * solver::kWaitPoll);
    for (const solver::Waited& waiting : outcome.waits) {
      EXPECT_EQ(waiting.runs, c.waitedRuns);
      EXPECT_EQ(waiting.bytes, c.waitedBytes);
      EXPECT_EQ(waiting.stopped, c.waitedStopped);
    }
    EXPECT_TRUE(outcome.held.empty());
    // Every decision to build is taken under the lock, and so is the first
    // look; the looks of a wait in between read without it.
    const std::vector<bool>& locked = fake.log->lookedUnderLock;
    ASSERT_FALSE(locked.empty());
    EXPECT_TRUE(locked.front());
    EXPECT_TRUE(locked.back());
    for (std::size_t look = 1; look + 1 < locked.size(); ++look) {
      EXPECT_FALSE(locked[look]) << "look " << look;
    }
    EXPECT_FALSE(fake.log->locked);
    if (c.kind == Kind::build) {
      // Published once waiting where it waited, and once building; the
      // grant holds the claim, and the rooms beside the claims.
      ASSERT_EQ(fake.log->published.size(), c.waits > 0 ? 2U : 1U);
      EXPECT_TRUE(fake.log->published.back().building);
      EXPECT_FALSE(fake.log->published.front().building && c.waits > 0);
      EXPECT_EQ(fake.log->published.back().need, claimedBytes());
      EXPECT_EQ(fake.log->published.back().cgroup, kOwnCgroup);
      EXPECT_EQ(fake.log->published.back().arrival, kArrival);
      EXPECT_EQ(fake.log->withdrawn, 0);
      EXPECT_NE(grant->claim, nullptr);
      ASSERT_FALSE(grant->rooms.empty());
      EXPECT_EQ(grant->processors, 4U);
    } else {
      EXPECT_EQ(fake.log->withdrawn, 1);
      EXPECT_TRUE(fake.log->published.empty() || !fake.log->published.back().building);
    }
    if (outcome.refusal() != nullptr) {
      EXPECT_EQ(outcome.refusal()->room.source, solver::LimitSource::cgroup);
    }
  }
}

TEST(ConstructionTest, AFrozenWaiterAtTheHeadOfTheLineHoldsNoOneUp) {
  // An earlier run that waits, in a cgroup of the room: running, it is
  // waited for; frozen, it holds no one up. A frozen builder still counts.
  const std::string cgroup = kCgroup + "/paused";
  struct Case {
    const char* what;
    bool building;
    bool frozen;
    int waits;
  };
  const Case cases[] = {
      {"a running waiter", false, false, 2},
      {"a frozen waiter", false, true, 0},
      {"a frozen builder", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurroundings fake;
    if (c.frozen) {
      fake.frozen = {cgroup};
    }
    fake.scene =
        until(2, {sibling(10, c.building, 262 * kMiB, kMiB, cgroup)}, 379 * kMiB, 379 * kMiB);
    const Outcome outcome = admit(fake, true);
    ASSERT_NE(outcome.grant(), nullptr);
    ASSERT_EQ(outcome.waits.size(), static_cast<std::size_t>(c.waits));
    for (const solver::Waited& waited : outcome.waits) {
      EXPECT_EQ(waited.stopped, c.frozen ? 1U : 0U);
    }
  }
}

TEST(ConstructionTest, ALookReadsTheStateOfNoLaterWaiter) {
  // A waiting run reads each sibling's state at each look: of a builder and
  // an earlier waiter, which can go before it, but not of a later waiter,
  // whose memory and state weigh in no turn of this run's.
  FakeSurroundings fake;
  const Sibling builder = sibling(10, true, 262 * kMiB, 0);
  const Sibling earlier = sibling(20, false, 262 * kMiB, kMiB);
  const Sibling later = sibling(90, false, 262 * kMiB, kMiB);
  fake.scene = until(2, {builder, earlier, later}, 380 * kMiB, 380 * kMiB);
  const Outcome outcome = admit(fake, true);
  ASSERT_NE(outcome.grant(), nullptr);
  EXPECT_EQ(outcome.waits.size(), 2U);
  EXPECT_EQ(fake.statesRead, (std::vector<std::int64_t>{builder.claim.pid, earlier.claim.pid,
                                                        builder.claim.pid, earlier.claim.pid}));
}

TEST(ConstructionTest, CountsWhatABuilderWillTakeAgainAfterFreeingABlock) {
  // A builder at the peak of a growth holds 260 MiB of its 264 MiB claim,
  // in a cgroup of 512 MiB. Where it frees its old block of 112 MiB between
  // the reading of its memory and the reading of the cgroup's, the cgroup
  // shows 112 MiB more free: the run must not take them, since the builder
  // takes them again. Beside the whole claim, 248 MiB are free, too little.
  const std::uint64_t claim = 264 * kMiB;
  const auto run = [&](bool freesBetween) {
    FakeSurroundings fake;
    fake.cgroupLimit = 512 * kMiB;
    fake.scene = [&](int look) {
      Scene scene;
      if (look < 2) {
        scene.look.siblings = {sibling(10, true, claim, 260 * kMiB)};
        // The limit less the builder's charge as the rooms see it, and 4 MiB
        // of others'.
        scene.cgroupFree = 512 * kMiB - 4 * kMiB - (freesBetween ? 148 * kMiB : 260 * kMiB);
        scene.residentNow = [=](const Sibling&) { return freesBetween ? 148 * kMiB : 260 * kMiB; };
      } else {
        scene.cgroupFree = 380 * kMiB;
      }
      return scene;
    };
    return admit(fake, true);
  };
  const Outcome still = run(false);
  const Outcome freed = run(true);
  for (const Outcome* outcome : {&still, &freed}) {
    SCOPED_TRACE(outcome == &still ? "holding" : "freeing between the reads");
    ASSERT_NE(outcome->grant(), nullptr);
    ASSERT_EQ(outcome->waits.size(), 2U);
    EXPECT_EQ(outcome->waits[0].runs, 1U);
    EXPECT_EQ(outcome->waits[1].runs, 1U);
  }
}

TEST(ConstructionTest, LooksAgainAfterASiblingsEndOnceAndBriefly) {
  const Claim gone{5, 1005, 1, true, 262 * kMiB, kCgroup + "/other"};
  const Claim elsewhere{5, 1005, 1, true, 262 * kMiB, "/sys/fs/cgroup/solver-b"};
  struct Case {
    const char* what;
    Claim ended;
    // Whether each look finds the claim again: a stale claim that cannot
    // be removed.
    bool everyLook;
    // Whether each look finds another sibling ended: runs that keep ending.
    bool another;
    bool looksAgain;
  };
  const Case cases[] = {
      {"a sibling of the room", gone, false, false, true},
      {"an unremovable stale claim of the room", gone, true, false, true},
      {"siblings of the room that keep ending", gone, true, true, true},
      {"a sibling of an unrelated cgroup", elsewhere, false, false, false},
  };
  for (const bool mayWait : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mayWait ? "" : ", --no-wait"));
      FakeSurroundings fake;
      fake.scene = [&](int look) {
        Scene scene;
        scene.cgroupFree = 100 * kMiB;
        if (look == 0 || c.everyLook) {
          scene.look.ended = {c.ended};
          scene.look.ended[0].arrival += c.another ? static_cast<std::uint64_t>(look) : 0;
        }
        return scene;
      };
      const Outcome outcome = admit(fake, mayWait);
      ASSERT_NE(outcome.refusal(), nullptr);
      // Refused within kSettling of the first look, or at once.
      EXPECT_EQ(fake.sleeps, c.looksAgain ? 20 : 0);
      EXPECT_LE(fake.clock - std::chrono::steady_clock::time_point{}, solver::kSettling);
    }
  }
}

TEST(ConstructionTest, AStaleClaimFoundAgainIsNoFreshEnd) {
  // A stale claim of the room that cannot be removed is found at every
  // look while the run waits 300 ms behind an earlier run that waits; then
  // that run goes and the room is too small: the stale claim's end is old
  // by then, and the run is refused at once.
  const Claim stale{5, 1005, 1, true, 262 * kMiB, kCgroup + "/other"};
  FakeSurroundings fake;
  fake.scene = [&](int look) {
    Scene scene;
    scene.look.ended = {stale};
    if (look < 30) {
      scene.look.siblings = {sibling(10, false, 262 * kMiB, 0)};
      scene.cgroupFree = 380 * kMiB;
    } else {
      scene.cgroupFree = 100 * kMiB;
    }
    return scene;
  };
  const Outcome outcome = admit(fake, true);
  ASSERT_NE(outcome.refusal(), nullptr);
  EXPECT_EQ(fake.sleeps, 30);
}

TEST(ConstructionTest, ABuilderThatWithdrewItsClaimCountsAsEnded) {
  // A builder of the room holds what the run needs for 3 looks; then its
  // claim is gone, withdrawn at its exit with the rest of its memory still
  // on its way back, and the room is too small: the refusal looks again
  // first, once and briefly. A builder of an unrelated cgroup that goes
  // delays no refusal.
  struct Case {
    const char* what;
    std::string cgroup;
    int sleeps;
  };
  const Case cases[] = {
      {"of the room", kCgroup + "/other", 3 + 20},
      {"of an unrelated cgroup", "/sys/fs/cgroup/solver-b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurroundings fake;
    fake.scene =
        until(3, {sibling(10, true, 262 * kMiB, 200 * kMiB, c.cgroup)}, 100 * kMiB, 100 * kMiB);
    const Outcome outcome = admit(fake, true);
    ASSERT_NE(outcome.refusal(), nullptr);
    EXPECT_EQ(fake.sleeps, c.sleeps);
  }
}

TEST(ConstructionTest, AWaiterThatLosesTheLedgerKeepsCountingTheBuilder) {
  // A builder holds the room for 3 looks; then the ledger is deleted with
  // both claims. The waiter publishes its own again and counts the builder
  // it saw while that process lives (looks 3 to 5), and builds once it has
  // ended; a builder that ended with the ledger is not waited for.
  struct Case {
    const char* what;
    int builderEnds;
    int sleeps;
  };
  const Case cases[] = {
      {"the builder lives on", 6, 6},
      {"the builder ended with the ledger", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sibling builder = sibling(10, true, 262 * kMiB, 250 * kMiB);
    FakeSurroundings fake;
    fake.scene = [&](int look) {
      const bool lives = look < c.builderEnds;
      return Scene{Look{look < 3 ? std::vector<Sibling>{builder} : std::vector<Sibling>{}, {}, ""},
                   lives ? 100 * kMiB : 380 * kMiB, nullptr, look == 2,
                   lives && look >= 3 ? std::vector<Sibling>{builder} : std::vector<Sibling>{}};
    };
    const Outcome outcome = admit(fake, true);
    ASSERT_NE(outcome.grant(), nullptr) << outcome.lost();
    EXPECT_EQ(fake.sleeps, c.sleeps);
    EXPECT_EQ(fake.log->republished, 1);
  }
}

TEST(ConstructionTest, ABuilderWhoseClaimHasGonePublishesItAgain) {
  // Between the list's blocks the grant's claim is kept seen: published
  // again once where it has gone, and left alone where it stands.
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "standing");
    FakeSurroundings fake;
    fake.scene = [gone](int) { return Scene{Look{}, 380 * kMiB, nullptr, gone}; };
    const Outcome outcome = admit(fake, true);
    ASSERT_NE(outcome.grant(), nullptr) << outcome.lost();
    outcome.grant()->claim->keepSeen();
    outcome.grant()->claim->keepSeen();
    EXPECT_EQ(fake.log->republished, gone ? 1 : 0);
  }
}

TEST(ConstructionTest, TellsEndedRunsApartByMoreThanTheirPid) {
  // A run of pid 1010 ended long before (its stale claim cannot be
  // removed); a later run that reuses the pid builds while this run waits,
  // then dies as the room turns out too small: its end is fresh, and the
  // refusal looks again first.
  const Sibling builder = sibling(10, true, 262 * kMiB, 200 * kMiB);
  Claim earlier = builder.claim;
  earlier.arrival = 2;
  FakeSurroundings fake;
  fake.scene = [&](int look) {
    Scene scene;
    scene.cgroupFree = 100 * kMiB;
    scene.look.ended = {earlier};
    if (look < 30) {
      scene.look.siblings = {builder};
    } else {
      scene.look.ended.push_back(builder.claim);
    }
    return scene;
  };
  const Outcome outcome = admit(fake, true);
  ASSERT_NE(outcome.refusal(), nullptr);
  EXPECT_EQ(fake.sleeps, 30 + 20);
}

TEST(ConstructionTest, ALedgerThatFailsIsSaidAndNeverBuildsUnseen) {
  struct Case {
    const char* what;
    std::vector<LedgerLock> locks;
    bool publishes;
    std::string lookFailure;
    bool mayWait;
    const char* lost;
    int waits;
  };
  const Case cases[] = {
      {"a lock that fails",
       {LedgerLock::failed},
       true,
       "",
       true,
       "cannot lock /run/solver-test: No locks available",
       0},
      {"a claim that cannot be published",
       {},
       false,
       "",
       true,
       "cannot publish a claim in /run/solver-test: Read-only file system",
       0},
      {"a claim that cannot be read",
       {},
       true,
       "cannot read the claim x: Input/output error",
       true,
       "cannot read the claim x: Input/output error",
       0},
      {"a lock held for the whole patience, --no-wait",
       {LedgerLock::timedOut},
       true,
       "",
       false,
       "another run has held the lock of /run/solver-test.k3x9q2ab for 5 s",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSurroundings fake;
    fake.locks = c.locks;
    fake.publishes = c.publishes;
    fake.scene = [&](int) {
      Scene scene;
      scene.look.failure = c.lookFailure;
      return scene;
    };
    const Outcome outcome = admit(fake, c.mayWait);
    EXPECT_EQ(outcome.grant(), nullptr);
    EXPECT_EQ(outcome.lost(), c.lost);
    EXPECT_EQ(outcome.refusal(), nullptr);
    EXPECT_EQ(outcome.waits.size(), static_cast<std::size_t>(c.waits));
    EXPECT_FALSE(fake.log->locked);
  }
}

TEST(ConstructionTest, ALockHeldLongWaitsSayingWhyOnceThenTakesItsTurn) {
  FakeSurroundings fake;
  fake.locks = {LedgerLock::timedOut, LedgerLock::timedOut, LedgerLock::timedOut};
  const Outcome outcome = admit(fake, true);
  ASSERT_NE(outcome.grant(), nullptr);
  EXPECT_TRUE(outcome.waits.empty());
  // Told once, not at every timeout.
  ASSERT_EQ(outcome.held.size(), 1U);
  // The directory whose lock it waited for, and the process that holds it.
  EXPECT_EQ(outcome.held[0].ledger, "/run/solver-test.k3x9q2ab");
  EXPECT_EQ(outcome.held[0].waited, std::chrono::seconds{5});
  EXPECT_EQ(outcome.held[0].holder, (platform::LockHolder{4242, 'T'}));
  ASSERT_EQ(fake.log->published.size(), 1U);
  EXPECT_TRUE(fake.log->published[0].building);
}

TEST(ConstructionTest, AWaitingLookThatFailsWithoutTheLockLooksAgainUnderIt) {
  // A builder holds the room for two looks; the look after the first wait,
  // taken without the lock, fails once: the run looks again under the lock,
  // goes on waiting and builds once the builder has gone.
  FakeSurroundings fake;
  const Sibling builder = sibling(10, true, 262 * kMiB, 0);
  fake.scene = [&](int look) {
    Scene scene;
    if (look < 3) {
      scene.look.siblings = {builder};
    }
    if (look == 1) {
      scene.look.failure = "cannot read the claim x: Input/output error";
    }
    return scene;
  };
  const Outcome outcome = admit(fake, true);
  ASSERT_NE(outcome.grant(), nullptr) << outcome.lost();
  const std::vector<bool>& locked = fake.log->lookedUnderLock;
  ASSERT_GE(locked.size(), 3U);
  EXPECT_FALSE(locked[1]);
  EXPECT_TRUE(locked[2]);
  EXPECT_TRUE(locked.back());
  EXPECT_FALSE(fake.log->locked);
}

TEST(ConstructionTest, WithoutALedgerJudgesTheRoomsAlone) {
  FakeSurroundings fake;
  fake.noLedger = true;
  const Outcome fits = admit(fake, true);
  ASSERT_NE(fits.grant(), nullptr);
  EXPECT_EQ(fits.grant()->claim, nullptr);
  fake.aloneFree = 100 * kMiB;
  EXPECT_NE(admit(fake, true).refusal(), nullptr);
  // A list below the checked size reads nothing, and its growths are
  // checked against no room.
  Outcome small;
  Sink sink(small);
  const solver::Admitted admitted = solver::admit(
      solver::ListRequest{1000, 0, 8, solver::Growth{1024}, kRequest.layout, 0, false},
      solver::Admission{fake, true}, sink);
  ASSERT_TRUE(std::holds_alternative<solver::Granted>(admitted));
  const std::shared_ptr<const solver::Grant>& grant = std::get<solver::Granted>(admitted).grant;
  ASSERT_NE(grant, nullptr);
  EXPECT_TRUE(grant->rooms.empty());
  EXPECT_EQ(grant->claim, nullptr);
}

TEST(ConstructionTest, ALedgerWithoutAPlaceRefusesAndOneTheSystemLacksIsSilent) {
  // Where no place that only this user can open could be had, a run that
  // built as if alone could pass a room beside runs it cannot see: it is
  // refused with the one line, before any lock or claim. Where the system
  // keeps no ledger at all, the rooms are judged alone.
  for (const auto state : {platform::LedgerState::unplaced, platform::LedgerState::absent}) {
    const bool unplaced = state == platform::LedgerState::unplaced;
    SCOPED_TRACE(unplaced ? "unplaced" : "absent");
    FakeSurroundings fake;
    fake.ledgerState = state;
    const Outcome outcome = admit(fake, true);
    EXPECT_EQ(outcome.grant() != nullptr, !unplaced);
    EXPECT_EQ(outcome.lost(), unplaced ? kUnplaced : "");
    if (unplaced) {
      EXPECT_TRUE(std::holds_alternative<solver::NoLedgerPlace>(
          std::get<solver::LostTurn>(outcome.admitted).why));
    } else {
      EXPECT_EQ(outcome.grant()->claim, nullptr);
    }
    EXPECT_TRUE(fake.log->lookedUnderLock.empty());
    EXPECT_TRUE(fake.log->published.empty());
  }
}

TEST(ConstructionTest, EachGrowthIsCheckedAgainstTheGrant) {
  const solver::PageLayout layout{4096, 2 * kMiB, true};
  auto grant = std::make_shared<solver::Grant>();
  grant->layout = layout;
  grant->rooms = {solver::Room{solver::LimitSource::cgroup, 3 * kMiB, 384 * kMiB, kCgroup}};
  grant->processors = 4;
  EXPECT_TRUE(solver::refuseGrowth(*grant, 0, 2 * kMiB));
  grant->rooms[0].bytes = 64 * kMiB;
  EXPECT_FALSE(solver::refuseGrowth(*grant, 0, 2 * kMiB));
  // The block it replaces counts while the two are held together.
  EXPECT_TRUE(solver::refuseGrowth(*grant, 40 * kMiB, 32 * kMiB));

  // Through the list's allocator, which holds the grant and counts the
  // list's blocks: a block of 2 MiB fits in a room that holds it and its
  // margin on this build's layout, but not while the list still holds its
  // block of 1 MiB.
  const solver::PageLayout listLayout = solver::listPageLayout();
  grant->layout = listLayout;
  const auto needWithMargin = [&](std::uint64_t held) {
    const solver::Bytes need =
        solver::growthNeed(held, 2 * kMiB, solver::Charge::touchedPages, listLayout);
    return static_cast<std::uint64_t>(need + solver::boundMargin(need, listLayout, 4).touched);
  };
  ASSERT_GT(needWithMargin(kMiB), needWithMargin(0));
  grant->rooms[0].bytes = needWithMargin(0);
  using List = std::vector<std::int64_t, solver::ListAllocator<std::int64_t>>;
  List fresh{solver::ListAllocator<std::int64_t>(grant)};
  EXPECT_NO_THROW(fresh.reserve(2 * kMiB / 8));
  List list{solver::ListAllocator<std::int64_t>(grant)};
  list.reserve(kMiB / 8);
  EXPECT_THROW(list.reserve(2 * kMiB / 8), solver::ListMemoryError);
  // A copy starts with the same grant and no blocks of its own.
  List copy = list;
  EXPECT_EQ(copy.get_allocator().grant(), grant);
}

#if defined(__linux__)
// The machine's ledger, in a directory of the test's own, beside a claim of
// this very process's pid that a lock of the test keeps live: with this
// process's start time it is this process's claim, and what it holds counts;
// with another, the pid was reused, and what the process of that number
// holds is not the claimer's.
TEST(ConstructionTest, TheSystemLedgerKnowsAClaimerByItsStartTime) {
#if SOLVER_TESTS_EMULATED
  GTEST_SKIP() << "under an emulator, /proc/self/stat is the emulator's account of the process, "
                  "not the kernel's that /proc/PID/stat gives";
#endif
  std::string directory =
      ::testing::TempDir() + "solver-test-" + std::to_string(getpid()) + "-ledger-XXXXXX";
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const char* const given = std::getenv("SOLVER_RUNTIME_DIR");
  const std::string before = given != nullptr ? given : "";
  setenv("SOLVER_RUNTIME_DIR", directory.c_str(), 1);
  const std::unique_ptr<solver::Surroundings> surroundings = solver::systemSurroundings(true);
  const platform::ProcessIdentity self = surroundings->self();
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "a reused pid" : "the claimer");
    const Claim claim{1,    self.pid,  reused ? self.startTime + 1 : self.startTime,
                      true, 64 * kMiB, ""};
    const std::string file = directory + "/claim." + std::to_string(self.pid) + ".1";
    const int held = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    const std::string text = solver::formatClaim(claim);
    ASSERT_EQ(write(held, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    {
      const std::unique_ptr<solver::Ledger> ledger = surroundings->openLedger();
      ASSERT_EQ(ledger->state(), platform::LedgerState::open) << ledger->problem();
      const Look look = solver::lookAt(*ledger, *surroundings, Claim{2, 1, 1, false, 0, ""});
      ASSERT_EQ(look.siblings.size(), 1U);
      EXPECT_EQ(look.siblings[0].claim, claim);
      if (reused) {
        EXPECT_EQ(look.siblings[0].resident, 0U);
      } else {
        EXPECT_GT(look.siblings[0].resident, 0U);
      }
    }
    close(held);
    unlink(file.c_str());
  }
  if (given != nullptr) {
    setenv("SOLVER_RUNTIME_DIR", before.c_str(), 1);
  } else {
    unsetenv("SOLVER_RUNTIME_DIR");
  }
  EXPECT_EQ(rmdir(directory.c_str()), 0);
}
#endif

}  // namespace
