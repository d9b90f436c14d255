# The part every cross build with one of Debian's cross compilers shares;
# the toolchain file of a target sets, before it includes this one:
#   SOLVER_CROSS_TRIPLET    the GNU triplet, the compilers' prefix and the
#                           cross sysroot's name under /usr
#   SOLVER_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   SOLVER_CROSS_EMULATOR   the qemu-user program that runs the target's
#                           programs, or nothing where the host runs them
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SOLVER_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${SOLVER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SOLVER_CROSS_TRIPLET}-g++)

# The target's libraries and headers live under Debian's cross sysroot; look
# for programs on the host, for everything else only under the roots (add a
# prefix of the target's packages with -DCMAKE_FIND_ROOT_PATH=<prefix>).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SOLVER_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the build runs (the tests, test discovery) goes through qemu-user, so
# ctest works unchanged on an x86-64 machine. -L: the dynamic loader and
# shared libraries a dynamically linked program needs come from that sysroot.
if(SOLVER_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOLVER_CROSS_EMULATOR} -L /usr/${SOLVER_CROSS_TRIPLET})
endif()

# GCC notes on every std::pair<double, double> argument that its passing
# changed in GCC 10.1; all of this build comes from one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
