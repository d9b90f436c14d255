#include "platform/pages.hpp"

#include <array>
#include <cerrno>

#include "platform/decimal.hpp"
#include "support/checked_math.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

constexpr std::size_t kFallbackBasePageBytes = 4096;

using support::isPowerOfTwo;

}  // namespace

std::optional<std::size_t> parseHugePageSize(std::string_view text,
                                             std::size_t basePageBytes) noexcept {
  const std::optional<std::uint64_t> bytes = parseFileValue(text);
  // Compared in 64 bits first, so that the narrowing below is exact.
  if (!bytes || *bytes > kMaxHugePageBytes) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(*bytes);
  if (!isPowerOfTwo(size) || size < basePageBytes) {
    return std::nullopt;
  }
  return size;
}

#if defined(__unix__) || defined(__APPLE__)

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

#else

std::size_t hugePageBytesAt(const char* /*path*/, std::size_t /*basePageBytes*/) noexcept {
  return kDefaultHugePageBytes;
}

std::size_t basePageBytes() noexcept {
  return kFallbackBasePageBytes;
}

namespace {
void* refuseMap(std::size_t /*bytes*/) noexcept {
  return nullptr;
}
void ignoreRange(void* /*at*/, std::size_t /*bytes*/) noexcept {}
}  // namespace

const MappingCalls& systemMappingCalls() noexcept {
  static constexpr MappingCalls kCalls{refuseMap, ignoreRange, ignoreRange};
  return kCalls;
}

// kMapsLargeBlocks is false here: callers use the standard allocator.
void* mapLargeBlock(std::size_t /*bytes*/) noexcept {
  return nullptr;
}
void unmapLargeBlock(void* /*block*/, std::size_t /*bytes*/) noexcept {}

#endif

void* mapAligned(const MappingCalls& calls, std::size_t bytes, std::size_t alignment) noexcept {
  // The kernel aligns a mapping only to a base page: map one alignment more
  // than asked and give back the unaligned head and the tail beyond the block.
  if (bytes > static_cast<std::size_t>(-1) - alignment) {
    return nullptr;
  }
  void* const mapped = calls.map(bytes + alignment);
  if (mapped == nullptr) {
    return nullptr;
  }
  char* const base = static_cast<char*>(mapped);
  const AlignedCut cut = cutToAlignment(reinterpret_cast<std::uintptr_t>(base), bytes, alignment);
  for (const Span& rest : {cut.head, cut.tail}) {
    if (rest.bytes != 0) {
      calls.unmap(base + rest.offset, rest.bytes);
    }
  }
  char* const block = base + cut.blockOffset;
  calls.adviseHugePages(block, bytes);
  return block;
}

std::size_t hugePageBytes() noexcept {
  static const std::size_t bytes = hugePageBytesAt(kHugePageSizeFile, basePageBytes());
  return bytes;
}

}  // namespace platform
