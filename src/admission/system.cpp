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

// The ledger of platform/claim_ledger.hpp.
class SystemLedger final : public Ledger {
 public:
  [[nodiscard]] bool usable() const override { return ledger_.usable(); }
  [[nodiscard]] std::string problem() const override { return ledger_.problem(); }
  [[nodiscard]] std::string path() const override { return ledger_.path(); }
  [[nodiscard]] platform::LedgerLock lock(std::chrono::milliseconds patience) override {
    return ledger_.lock(patience);
  }
  void unlock() override { ledger_.unlock(); }
  [[nodiscard]] std::vector<std::string> claims() override { return ledger_.claims(); }
  [[nodiscard]] std::vector<std::string> ended() const override { return ledger_.ended(); }
  [[nodiscard]] std::string failure() const override { return ledger_.failure(); }
  [[nodiscard]] bool publish(std::int64_t pid, std::uint64_t arrival,
                             const std::string& text) override {
    return ledger_.publish(pid, arrival, text);
  }
  void withdraw() override { ledger_.withdraw(); }
  [[nodiscard]] bool claimGone() override { return ledger_.claimGone(); }
  [[nodiscard]] bool republish() override { return ledger_.republish(); }

 private:
  platform::ClaimLedger ledger_;
};

class SystemSurroundings final : public Surroundings {
 public:
  explicit SystemSurroundings(bool withLedger) : withLedger_(withLedger) {}
  [[nodiscard]] platform::MemoryLimits limits() override { return platform::readMemoryLimits(); }
  [[nodiscard]] std::uint64_t processors() override { return platform::possibleProcessors(); }
  [[nodiscard]] platform::ProcessIdentity self() override { return platform::thisProcess(); }
  [[nodiscard]] std::optional<platform::ProcessState> processState(std::int64_t pid) override {
    return platform::processState(pid);
  }
  [[nodiscard]] bool isFrozen(const std::string& cgroup) override {
    return platform::isFrozen(cgroup);
  }
  [[nodiscard]] std::optional<std::uint64_t> residentBytesOf(std::int64_t pid,
                                                             std::uint64_t startTime) override {
    return platform::residentBytesOf(pid, startTime);
  }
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
