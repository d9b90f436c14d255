#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/files.hpp"

namespace platform {

namespace {

// An interrupted read is tried again at once, this many times in all: a
// signal that interrupts every call must not hold the run for ever.
constexpr int kInterruptedTries = 100;

}  // namespace

FileText readDescriptor(int descriptor, std::size_t limit) {
  FileText file{{}, 0};
  // The system's files are a few KiB: one read takes each whole, and the
  // next meets its end. Read into a buffer of the stack, so that the text
  // grows by what was read, never by bytes filled only to be overwritten.
  std::array<char, 16384> chunk;
  int interrupted = 0;
  while (file.text.size() < limit) {
    const std::size_t want = std::min(chunk.size(), limit - file.text.size());
    const ssize_t got = ::read(descriptor, chunk.data(), want);
    if (got < 0 && errno == EINTR && ++interrupted < kInterruptedTries) {
      continue;
    }
    if (got < 0) {
      return FileText{{}, errno};
    }
    if (got == 0) {
      break;
    }
    file.text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return file;
}

FileText readFile(const std::string& path, std::size_t limit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return FileText{{}, errno};
  }
  FileText file = readDescriptor(descriptor, limit);
  ::close(descriptor);
  return file;
}

}  // namespace platform
