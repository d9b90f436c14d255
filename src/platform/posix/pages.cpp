#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "platform/files.hpp"
#include "platform/pages.hpp"
#include "support/checked_math.hpp"

// Large blocks on a POSIX system: anonymous mappings, with a request for
// transparent huge pages where the system has one.
namespace platform {

namespace {

constexpr std::size_t kFallbackBasePageBytes = 4096;

using support::isPowerOfTwo;

}  // namespace

std::size_t hugePageBytesAt(const char* path, std::size_t basePageBytes) noexcept {
  // Room for any accepted value and more: a longer text is rejected whole
  // rather than read in part.
  constexpr std::size_t kLongest = 32;
  try {
    const FileText file = readFile(path, kLongest);
    if (file.error != 0 || file.text.size() == kLongest) {
      return kDefaultHugePageBytes;
    }
    return parseHugePageSize(file.text, basePageBytes).value_or(kDefaultHugePageBytes);
  } catch (const std::bad_alloc&) {
    // Too little memory for 32 bytes of text: the default size, as for a
    // file that cannot be read.
    return kDefaultHugePageBytes;
  }
}

std::size_t basePageBytes() noexcept {
  static const std::size_t bytes = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 && isPowerOfTwo(static_cast<std::size_t>(page)) ? static_cast<std::size_t>(page)
                                                                    : kFallbackBasePageBytes;
  }();
  return bytes;
}

namespace {

void* systemMap(std::size_t bytes) noexcept {
  void* const mapped =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): MAP_FAILED is the API's
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void systemUnmap(void* at, std::size_t bytes) noexcept {
  munmap(at, bytes);
}

void systemAdviseHugePages([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  // Advice only: a kernel without huge pages, or one that has none free,
  // leaves the block on ordinary pages, which is still correct memory.
  madvise(at, bytes, MADV_HUGEPAGE);
#endif
}

}  // namespace

const MappingCalls& systemMappingCalls() noexcept {
  static constexpr MappingCalls kCalls{systemMap, systemUnmap, systemAdviseHugePages};
  return kCalls;
}

void* mapLargeBlock(std::size_t bytes) noexcept {
  return mapAligned(systemMappingCalls(), bytes, hugePageBytes());
}

void unmapLargeBlock(void* block, std::size_t bytes) noexcept {
  munmap(block, bytes);
}

}  // namespace platform
