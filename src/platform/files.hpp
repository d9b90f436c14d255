#ifndef SOLVER_PLATFORM_FILES_HPP
#define SOLVER_PLATFORM_FILES_HPP

#include <cstddef>
#include <limits>
#include <string>

/// Reading a file whole, with the system's calls, so that the errno of a
/// failure is kept: the one reader of the system's files (/proc, /sys, the
/// memory cgroup's) and of the ledger's claims. POSIX systems only; Windows
/// reads no such file.
namespace platform {

/// The text of a file, or why it could not be read.
struct FileText {
  std::string text;
  /// The errno of the open or read that failed (the text is then empty),
  /// or 0.
  int error;
};

/// Returns the text of the file open at `descriptor` from where it stands
/// to its end, or its first `limit` bytes where it holds more: a caller
/// that gets `limit` bytes cannot tell whether more follow. An interrupted
/// read is resumed, 100 times at most (then EINTR is its error); a read that
/// fails gives its errno and no text. The descriptor stays open.
[[nodiscard]] FileText readDescriptor(int descriptor,
                                      std::size_t limit = std::numeric_limits<std::size_t>::max());

/// Returns readDescriptor() of the file at `path`, opened for reading (and
/// closed again), or the errno of its open.
/// Ex. readFile("/proc/self/statm").error == 0.
[[nodiscard]] FileText readFile(const std::string& path,
                                std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace platform

#endif  // SOLVER_PLATFORM_FILES_HPP
