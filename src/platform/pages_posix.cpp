#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>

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
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return kDefaultHugePageBytes;
  }
  // Room for any accepted value and more: a longer text is rejected whole
  // rather than read in part.
  std::array<char, 32> text{};
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = read(file, text.data() + size, text.size() - size);
    if (got <= 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
    if (size == text.size()) {
      break;
    }
  }
  close(file);
  if (size == text.size()) {
    return kDefaultHugePageBytes;
  }
  return parseHugePageSize(std::string_view(text.data(), size), basePageBytes)
      .value_or(kDefaultHugePageBytes);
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
