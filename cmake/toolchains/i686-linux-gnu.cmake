# Cross-builds for 32-bit x86 Linux (Debian's i386) with Debian's cross
# compiler (g++-i686-linux-gnu). An x86-64 kernel runs its programs
# natively, so there is no emulator; the dynamically linked ones (the tests)
# need the 32-bit C and C++ runtimes installed on the host (libc6-i386,
# lib32stdc++6):
#   cmake --workflow --preset test-i386
set(SOLVER_CROSS_TRIPLET i686-linux-gnu)
set(SOLVER_CROSS_PROCESSOR i686)
set(SOLVER_CROSS_EMULATOR "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
