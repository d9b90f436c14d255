# Packages of everything that `cmake --install` puts in place (see
# Install.cmake): a Debian package and a tarball, made by the package
# workflow into <build>/packages.
set(CPACK_PACKAGE_NAME solver)
set(CPACK_PACKAGE_VENDOR "The solver developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A console program that reads n and m and writes NO, or YES with n numbers that add up to m and a threshold k; with the numeric helpers library solver::numeric (headers, static library, CMake package and pkg-config file).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(SOLVER_PACKAGE_MAINTAINER "The solver developers"
    CACHE STRING "The Debian package's Maintainer field: a name and <address>")
set(CPACK_PACKAGE_CONTACT "${SOLVER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The dependencies are those of the program as it is linked: none for the
# static release build, the C and C++ runtimes' packages for a dynamic one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
