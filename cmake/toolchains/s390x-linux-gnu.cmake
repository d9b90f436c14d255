# Cross-builds for IBM Z (s390x, big-endian) Linux with Debian's cross
# compiler (g++-s390x-linux-gnu) and runs its programs under qemu-s390x:
#   cmake --workflow --preset test-s390x
set(SOLVER_CROSS_TRIPLET s390x-linux-gnu)
set(SOLVER_CROSS_PROCESSOR s390x)
set(SOLVER_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
