#include <chrono>

#include "platform/claim_ledger.hpp"

// Systems without /proc and a private runtime directory keep no ledger: a
// run judges its rooms alone.
namespace platform {

ClaimLedger::ClaimLedger() = default;

ClaimLedger::~ClaimLedger() = default;

LedgerLock ClaimLedger::lock(std::chrono::milliseconds /*patience*/) noexcept {
  return LedgerLock::failed;
}

void ClaimLedger::unlock() noexcept {
  locked_ = false;
}

std::vector<solver::Sibling> ClaimLedger::siblings() {
  return {};
}

bool ClaimLedger::publish(const solver::Claim& /*claim*/) {
  return false;
}

void ClaimLedger::withdraw() noexcept {
  claim_ = -1;
}

std::optional<std::uint64_t> residentBytesOf(std::int64_t /*pid*/, std::uint64_t /*startTime*/) {
  return std::nullopt;
}

ProcessIdentity thisProcess() {
  return ProcessIdentity{
      0, 0, static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      0};
}

}  // namespace platform
