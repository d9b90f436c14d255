# Cross-builds for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs its programs under qemu-aarch64:
#   cmake --workflow --preset test-arm64
set(SOLVER_CROSS_TRIPLET aarch64-linux-gnu)
set(SOLVER_CROSS_PROCESSOR aarch64)
set(SOLVER_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
