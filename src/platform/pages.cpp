#include "platform/pages.hpp"

#include "platform/decimal.hpp"
#include "support/checked_math.hpp"

namespace platform {

namespace {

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
