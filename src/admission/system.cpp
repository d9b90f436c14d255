#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "admission/surroundings.hpp"
#include "platform/claim_ledger.hpp"
#include "platform/memory_limits.hpp"

// The one unit of the admission that calls the platform layer.
namespace solver {

namespace {

// The ledger of platform/claim_ledger.hpp, with the claims' texts parsed.
class SystemLedger final : public Ledger {
 public:
  [[nodiscard]] bool usable() const override { return ledger_.usable(); }
  [[nodiscard]] std::string problem() const override { return ledger_.problem(); }
  [[nodiscard]] std::string path() const override { return ledger_.path(); }
  [[nodiscard]] platform::LedgerLock lock(std::chrono::milliseconds patience) override {
    return ledger_.lock(patience);
  }
  void unlock() override { ledger_.unlock(); }
  [[nodiscard]] Look look() override {
    Look look;
    for (const std::string& text : ledger_.claims()) {
      // A file that holds no claim yet is its run's, which has not
      // published: it builds nothing yet.
      if (const std::optional<Claim> claim = parseClaim(text)) {
        look.siblings.push_back(standing(*claim));
      }
    }
    for (const std::string& text : ledger_.ended()) {
      // A file that held no claim: its run died before it published.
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
  // How the run of `claim` stands: only the process that published it, not
  // another that reuses its number, nor one of another pid namespace.
  static Sibling standing(const Claim& claim) {
    Sibling sibling{claim, 0, false};
    const std::optional<platform::ProcessState> state = platform::processState(claim.pid);
    if (state && state->startTime == claim.startTime) {
      sibling.stopped = state->stopped || platform::isFrozen(claim.cgroup);
      sibling.resident = state->resident;
    }
    return sibling;
  }

  platform::ClaimLedger ledger_;
};

class SystemSurroundings final : public Surroundings {
 public:
  explicit SystemSurroundings(bool withLedger) : withLedger_(withLedger) {}
  [[nodiscard]] platform::MemoryLimits limits() override { return platform::readMemoryLimits(); }
  [[nodiscard]] std::uint64_t processors() override { return platform::possibleProcessors(); }
  [[nodiscard]] platform::ProcessIdentity self() override { return platform::thisProcess(); }
  [[nodiscard]] std::unique_ptr<Ledger> openLedger() override {
    return withLedger_ ? std::make_unique<SystemLedger>() : nullptr;
  }
  [[nodiscard]] std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  // Polls: a wait that sleeps until the ledger changes replaces this.
  void waitForChange(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
  }

 private:
  bool withLedger_;
};

}  // namespace

std::unique_ptr<Surroundings> systemSurroundings(bool withLedger) {
  return std::make_unique<SystemSurroundings>(withLedger);
}

}  // namespace solver
