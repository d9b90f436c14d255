#ifndef SOLVER_PLATFORM_LINUX_LEDGER_DIRECTORY_HPP
#define SOLVER_PLATFORM_LINUX_LEDGER_DIRECTORY_HPP

#include <optional>
#include <string>
#include <vector>

#include "platform/claim_ledger.hpp"

/// The directories that hold a user's ledger on Linux, and their locks: the
/// place's own directory where it is one that only this user can open, and
/// every directory of the user's in the same parent named like it with a
/// suffix ("solver-1000.k3x9q2ab"), which serve where the usual one is taken
/// by another user (docs/memory.md, "The ledger's place").
namespace platform::ledger_directory {

/// Returns flock(descriptor, operation), tried again after an interrupted
/// call, 100 times at most; errno says why it failed.
[[nodiscard]] int lockRetrying(int descriptor, int operation) noexcept;

/// This user's ledgerPlace(), from the environment and the runtime
/// directories the user owns.
[[nodiscard]] LedgerPlace usualPlace();

/// The ledger's directories as opened: descriptors and paths, in the order
/// in which their locks are taken, and which of them this run publishes in;
/// or none, and the one line that says why.
struct Opened {
  int parent = -1;
  std::vector<int> directories;
  std::vector<std::string> paths;
  std::size_t own = 0;
  std::string problem;
};

/// Opens the directories of the ledger at `place`, making the place's own or,
/// where that is another user's and not chosen, a suffixed one where the
/// user has none; no directory where the parent can be written by another
/// user without the sticky bit, or by one who owns it or a directory above.
[[nodiscard]] Opened open(const LedgerPlace& place);

/// Adds to `opened` the directories of the ledger at `place` made since it
/// was opened, keeping the order of the locks and the one it publishes in.
void addNew(const LedgerPlace& place, Opened& opened);

/// The process that holds flock() on the directory open at `descriptor`,
/// and its state letter (/proc/locks by the directory's inode).
[[nodiscard]] std::optional<LockHolder> holderOf(int descriptor);

}  // namespace platform::ledger_directory

#endif  // SOLVER_PLATFORM_LINUX_LEDGER_DIRECTORY_HPP
