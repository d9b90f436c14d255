# Cross-builds for 32-bit ARM Linux with the hard-float ABI (Debian's armhf)
# with Debian's cross compiler (g++-arm-linux-gnueabihf) and runs its
# programs under qemu-arm:
#   cmake --workflow --preset test-armhf
set(SOLVER_CROSS_TRIPLET arm-linux-gnueabihf)
set(SOLVER_CROSS_PROCESSOR arm)
set(SOLVER_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
