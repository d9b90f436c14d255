#include <cstddef>

#include "platform/pages.hpp"

// Windows: no anonymous mappings are used (kMapsLargeBlocks is false), and
// every block of the list comes from the standard allocator.
namespace platform {

namespace {

constexpr std::size_t kFallbackBasePageBytes = 4096;

}  // namespace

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

}  // namespace platform
