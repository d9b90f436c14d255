# Cross-builds for 64-bit RISC-V Linux with Debian's cross compiler
# (g++-riscv64-linux-gnu) and runs its programs under qemu-riscv64:
#   cmake --workflow --preset test-riscv64
set(SOLVER_CROSS_TRIPLET riscv64-linux-gnu)
set(SOLVER_CROSS_PROCESSOR riscv64)
set(SOLVER_CROSS_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
