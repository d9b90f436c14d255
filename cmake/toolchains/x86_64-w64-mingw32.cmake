# Cross-builds for 64-bit Windows with Debian's mingw-w64 cross compiler, its
# POSIX-threads variant (g++-mingw-w64-x86-64-posix, whose libstdc++ has
# std::thread and std::mutex), and runs what the build runs (the tests, test
# discovery) under wine64, so ctest works unchanged on a Linux machine:
#   cmake --workflow --preset test-windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The target's libraries and headers live under the mingw-w64 sysroot; look
# for programs on the host, for everything else only under the roots.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked with its runtimes (libstdc++, libgcc,
# libwinpthread) inside: wine finds no DLL of the cross compiler's on its
# path, and a test program that cannot start cannot list its tests either.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian's wine64 package puts its loader in /usr/lib/wine; the wine package
# adds /usr/bin/wine64 beside it. -L is not needed: the programs are static.
find_program(SOLVER_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CACHE)
if(SOLVER_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOLVER_WINE64})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine64)
endif()
