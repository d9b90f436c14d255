/*
 * Meets the ledger's interface without touching a file or another process: locking and publishing
 * report failure, and the queries come back empty. What still does real work is the watch, which
 * sleeps, and this process's identity, which reads a clock.
 */
#include <chrono>
#include <thread>

#include "platform/claim_ledger.hpp"

// Systems without /proc and a private runtime directory keep no ledger: a
// run judges its rooms alone.
namespace platform {

ClaimLedger::ClaimLedger() = default;

ClaimLedger::ClaimLedger(LedgerPlace place) : place_(std::move(place)) {}

ClaimLedger::~ClaimLedger() = default;

// Fails at once instead of waiting out the patience, since no later attempt could succeed.
LedgerLock ClaimLedger::lock(std::chrono::milliseconds /*patience*/) noexcept {
  return LedgerLock::failed;
}

void ClaimLedger::unlock() noexcept {
  locked_ = 0;
}

std::optional<LockHolder> ClaimLedger::lockHolder() const {
  return std::nullopt;
}

std::vector<std::string> ClaimLedger::claims() {
  return {};
}

bool ClaimLedger::publish(std::int64_t /*pid*/, std::uint64_t /*arrival*/,
                          std::string_view /*text*/) {
  return false;
}

bool ClaimLedger::claimGone() const noexcept {
  return false;
}

bool ClaimLedger::republish() {
  return false;
}

// publish() never stores a claim here, so there is nothing to remove and repeated calls are
// harmless.
void ClaimLedger::withdraw() noexcept {
  claim_ = -1;
}

std::optional<ProcessState> processState(std::int64_t /*pid*/) {
  return std::nullopt;
}

std::optional<ProcessState> processState(std::int64_t /*pid*/, std::string_view /*mounts*/) {
  return std::nullopt;
}

std::string mountTable() {
  return {};
}

std::optional<std::uint64_t> residentBytesOf(std::int64_t /*pid*/, std::uint64_t /*startTime*/) {
  return std::nullopt;
}

LedgerWatch::LedgerWatch(const ClaimLedger& /*ledger*/) {}

LedgerWatch::~LedgerWatch() = default;

// Sleeps the whole timeout, as no change can end it early; a loop around it is therefore paced and
// does not spin. A zero or negative timeout returns immediately.
LedgerChange LedgerWatch::wait(std::chrono::milliseconds timeout) noexcept {
  std::this_thread::sleep_for(timeout);
  return LedgerChange::timedOut;
}

// The third field counts steady-clock ticks, not wall time, and is read anew on each call.
ProcessIdentity thisProcess() {
  return ProcessIdentity{
      0, 0, static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      0};
}

}  // namespace platform
