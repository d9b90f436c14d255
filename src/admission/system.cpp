#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admission/surroundings.hpp"
#include "platform/claim_ledger.hpp"
#include "platform/memory_limits.hpp"

// The one unit of the admission that calls the platform layer.
namespace solver {

namespace {

// The ledger of platform/claim_ledger.hpp, and the watch of its
// directories, made at the first wait for a change.
class SystemLedger final : public Ledger {
 public:
  // Known to the surroundings through `current` while both live: a grant
  // can keep the ledger past them.
  explicit SystemLedger(SystemLedger** current) noexcept : current_(current) { *current_ = this; }
  SystemLedger(const SystemLedger&) = delete;
  SystemLedger& operator=(const SystemLedger&) = delete;
  ~SystemLedger() override {
    if (current_ != nullptr) {
      *current_ = nullptr;
    }
  }
  void forgetSurroundings() noexcept { current_ = nullptr; }
  [[nodiscard]] platform::LedgerState state() const override { return ledger_.state(); }
  [[nodiscard]] std::string problem() const override { return ledger_.problem(); }
  [[nodiscard]] std::string path() const override { return ledger_.path(); }
  [[nodiscard]] platform::LedgerLock lock(std::chrono::milliseconds patience) override {
    return ledger_.lock(patience);
  }
  void unlock() override { ledger_.unlock(); }
  [[nodiscard]] std::string lockWaitedFor() const override { return ledger_.lockWaitedFor(); }
  [[nodiscard]] std::optional<platform::LockHolder> lockHolder() const override {
    return ledger_.lockHolder();
  }
  [[nodiscard]] std::vector<std::string> claims() override { return ledger_.claims(); }
  [[nodiscard]] std::vector<std::string> ended() const override { return ledger_.ended(); }
  [[nodiscard]] std::string failure() const override { return ledger_.failure(); }
  [[nodiscard]] bool publish(std::int64_t pid, std::uint64_t arrival,
                             const std::string& text) override {
    return ledger_.publish(pid, arrival, text);
  }
  void withdraw() override { ledger_.withdraw(); }
  [[nodiscard]] bool claimGone() override { return ledger_.claimGone(); }
  // A directory made again is watched afresh at the next wait.
  [[nodiscard]] bool republish() override {
    watch_.reset();
    return ledger_.republish();
  }

  // Returns once the ledger changes, after `timeout` at most; where it
  // cannot be watched, sleeps for `timeout`.
  void waitForChange(std::chrono::milliseconds timeout) {
    if (!watch_) {
      watch_.emplace(ledger_);
    }
    if (watch_->wait(timeout) == platform::LedgerChange::failed) {
      std::this_thread::sleep_for(timeout);
    }
  }

 private:
  platform::ClaimLedger ledger_;
  std::optional<platform::LedgerWatch> watch_;
  SystemLedger** current_;
};

class SystemSurroundings final : public Surroundings {
 public:
  explicit SystemSurroundings(bool withLedger) : withLedger_(withLedger) {}
  SystemSurroundings(const SystemSurroundings&) = delete;
  SystemSurroundings& operator=(const SystemSurroundings&) = delete;
  ~SystemSurroundings() override {
    if (ledger_ != nullptr) {
      ledger_->forgetSurroundings();
    }
  }
  [[nodiscard]] platform::MemoryLimits limits() override { return platform::readMemoryLimits(); }
  [[nodiscard]] std::uint64_t processors() override { return platform::possibleProcessors(); }
  [[nodiscard]] platform::ProcessIdentity self() override { return platform::thisProcess(); }
  // The mount table that finds each sibling's freezer is read again at most
  // once a second: a waiting run asks of every sibling at every look, and a
  // freezer mounted meanwhile is seen a second late.
  [[nodiscard]] std::optional<platform::ProcessState> processState(std::int64_t pid) override {
    const auto asked = std::chrono::steady_clock::now();
    if (!mountsRead_ || asked - *mountsRead_ >= std::chrono::seconds{1}) {
      mounts_ = platform::mountTable();
      mountsRead_ = asked;
    }
    return platform::processState(pid, mounts_);
  }
  [[nodiscard]] std::optional<std::uint64_t> residentBytesOf(std::int64_t pid,
                                                             std::uint64_t startTime) override {
    return platform::residentBytesOf(pid, startTime);
  }
  [[nodiscard]] std::unique_ptr<Ledger> openLedger() override {
    return withLedger_ ? std::make_unique<SystemLedger>(&ledger_) : nullptr;
  }
  [[nodiscard]] std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  // Sleeps until the open ledger's directories change (inotify), or for
  // `timeout` where none is open or it cannot be watched.
  void waitForChange(std::chrono::milliseconds timeout) override {
    if (ledger_ != nullptr) {
      ledger_->waitForChange(timeout);
    } else {
      std::this_thread::sleep_for(timeout);
    }
  }

 private:
  bool withLedger_;
  std::string mounts_;
  std::optional<std::chrono::steady_clock::time_point> mountsRead_;
  // The ledger that the admission holds, while it lives.
  SystemLedger* ledger_ = nullptr;
};

}  // namespace

std::unique_ptr<Surroundings> systemSurroundings(bool withLedger) {
  return std::make_unique<SystemSurroundings>(withLedger);
}

}  // namespace solver
