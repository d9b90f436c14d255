# Cross-builds for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs what the build runs (the tests, test
# discovery) under qemu-user (qemu-aarch64), so ctest works unchanged on an
# x86-64 machine:
#   cmake --workflow --preset test-arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's libraries and headers live under Debian's cross sysroot; look
# for programs on the host, for everything else only under the roots (add a
# prefix of arm64 packages with -DCMAKE_FIND_ROOT_PATH=<prefix>).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the dynamic loader and shared libraries a dynamically linked program
# needs come from that sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# GCC notes on every std::pair<double, double> argument that its passing
# changed in GCC 10.1; all of this build comes from one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
