# Cross-builds for 64-bit little-endian POWER Linux (Debian's ppc64el) with
# Debian's cross compiler (g++-powerpc64le-linux-gnu), with its default
# long double (IBM double-double), and runs its programs under qemu-ppc64le:
#   cmake --workflow --preset test-ppc64el
set(SOLVER_CROSS_TRIPLET powerpc64le-linux-gnu)
set(SOLVER_CROSS_PROCESSOR ppc64le)
set(SOLVER_CROSS_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
