# Packages of what `cmake --install` puts in place (see Install.cmake), made
# by the package workflow into <build>/packages:
#   solver_<version>_<arch>.deb                 the program and its manual page
#   libsolver-numeric-dev_<version>_<arch>.deb  the numeric helpers: headers,
#                                               static library, CMake and
#                                               pkg-config packages
#   solver-<version>-Linux.tar.gz               everything, laid out as
#                                               `cmake --install` does
# Each Debian package also holds, under usr/share/doc/<package>/, a DEP-5
# copyright file and its changelog.gz, and where lintian cannot know
# the project's reasons, overrides under usr/share/lintian/overrides/. The
# package preset configures for the prefix /usr, where GNUInstallDirs gives
# Debian's multiarch library directory.
set(CPACK_PACKAGE_NAME solver)
set(CPACK_PACKAGE_VENDOR "The solver developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB TGZ)
# The packaged program is stripped; the build tree keeps the one the tests run.
set(CPACK_STRIP_FILES ON)

# The packages are native: this project makes them itself, so the Debian
# version is the project's, and the changelog (in Debian's format, installed
# as changelog.gz) must have an entry for it.
set(solver_debian_dir ${PROJECT_BINARY_DIR}/debian)
set(solver_changelog_source ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
file(STRINGS ${solver_changelog_source} solver_changelog_top LIMIT_COUNT 1)
if(NOT solver_changelog_top MATCHES "^solver \\(([^()]+)\\) ")
  message(FATAL_ERROR "${solver_changelog_source}: the first line is not 'solver (VERSION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${solver_changelog_source}: the latest entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add an entry for this version")
endif()

# Whoever distributes the packages is their Maintainer and must say so with a
# name and an address. The project has no address to give, and invents none:
# by default the field names the developers alone, which lintian reports and
# the packages' overrides explain.
set(SOLVER_PACKAGE_MAINTAINER "The solver developers"
    CACHE STRING "The Debian packages' Maintainer field: \"Name <address>\" of who distributes them")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SOLVER_PACKAGE_MAINTAINER}")
if(SOLVER_PACKAGE_MAINTAINER MATCHES "<[^<>@ ]+@[^<>@ ]+>$")
  set(solver_maintainer_has_address ON)
  set(solver_changelog_maintainer "${SOLVER_PACKAGE_MAINTAINER}")
else()
  set(solver_maintainer_has_address OFF)
  # A changelog's trailer has the address in angle brackets: empty ones say
  # there is none.
  set(solver_changelog_maintainer "${SOLVER_PACKAGE_MAINTAINER} <>")
  message(STATUS "solver: the Debian packages' Maintainer has no address; "
                 "a distributor sets it with -DSOLVER_PACKAGE_MAINTAINER=\"Name <address>\"")
endif()
configure_file(${solver_changelog_source} ${solver_debian_dir}/changelog @ONLY)

# The copyright files quote the licence from LICENSE, in DEP-5's layout:
# continuation lines indented by one space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE solver_licence)
if(NOT solver_licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "${PROJECT_SOURCE_DIR}/LICENSE: no 'Copyright (c)' line before the licence text")
endif()
set(solver_copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" solver_licence_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " solver_licence_text " ${solver_licence_text}")

set(solver_static_program OFF)
if(SOLVER_STATIC_LINK AND SOLVER_CAN_LINK_STATIC)
  set(solver_static_program ON)
endif()

# solver_debian_package(GROUP PACKAGE COMPONENT [COMMENT text] [OVERRIDES lines...])
# Makes the Debian package PACKAGE of the install component COMPONENT: its
# copyright file (with COMMENT in the header, if given), changelog and
# lintian overrides (OVERRIDES, and those for a Maintainer without an
# address), installed by the component COMPONENT_debian, which only the
# package takes; the two components form the CPack group GROUP. lintian
# takes the comment line above an override as its explanation.
function(solver_debian_package group package component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" COMMENT OVERRIDES)
  set(dir ${solver_debian_dir}/${package})
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  set(extra ${component}_debian)

  set(header "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
             "Upstream-Name: solver\n")
  if(arg_COMMENT)
    string(REPLACE "\n" "\n " comment "${arg_COMMENT}")
    list(APPEND header "Comment: ${comment}\n")
  endif()
  list(JOIN header "" header)
  file(GENERATE OUTPUT ${dir}/copyright
       CONTENT "${header}\nFiles: *\nCopyright: ${solver_copyright_holder}\nLicense: Expat\n${solver_licence_text}\n")

  add_custom_command(OUTPUT ${dir}/changelog.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${solver_debian_dir}/changelog ${dir}/changelog
                     COMMAND ${SOLVER_GZIP} -9nf ${dir}/changelog
                     DEPENDS ${solver_debian_dir}/changelog
                     COMMENT "Compressing the changelog of ${package}" VERBATIM)
  add_custom_target(solver_changelog_${component} ALL DEPENDS ${dir}/changelog.gz)
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${doc}
          COMPONENT ${extra} EXCLUDE_FROM_ALL)

  set(overrides ${arg_OVERRIDES})
  if(NOT solver_maintainer_has_address)
    list(APPEND overrides
         "# No maintainer is configured: SOLVER_PACKAGE_MAINTAINER sets one, and a distributor must."
         "${package}: malformed-contact Maintainer *"
         "# The same: the changelog's trailer has no address, as none is configured."
         "${package}: bogus-mail-host-in-debian-changelog *")
  endif()
  if(overrides)
    list(JOIN overrides "\n" overrides)
    file(GENERATE OUTPUT ${dir}/lintian-overrides CONTENT "${overrides}\n")
    install(FILES ${dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${extra} EXCLUDE_FROM_ALL)
  endif()

  string(TOUPPER ${component} upper)
  string(TOUPPER ${extra} upper_extra)
  set(CPACK_COMPONENT_${upper}_GROUP ${group} PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper_extra}_GROUP ${group} PARENT_SCOPE)
endfunction()

set(solver_program_comment)
set(solver_program_overrides)
if(solver_static_program)
  set(solver_program_comment
      "usr/bin/solver is linked statically, so it also holds parts of the GNU C\n"
      "Library (LGPL-2.1+, see /usr/share/common-licenses/LGPL-2.1) and of GCC's\n"
      "libstdc++ and libgcc (GPL-3+ with the GCC Runtime Library Exception, see\n"
      "/usr/share/common-licenses/GPL-3), as this system's toolchain provides them.")
  list(JOIN solver_program_comment "" solver_program_comment)
  set(solver_program_overrides
      "# Linked statically by design: it starts faster than a dynamic program (see bench/README.md in its sources)."
      "solver: statically-linked-binary [usr/bin/solver]")
endif()
solver_debian_package(solver solver program COMMENT "${solver_program_comment}"
                      OVERRIDES ${solver_program_overrides})
solver_debian_package(numeric libsolver-numeric-dev development)

# One Debian package per group; the tarball is one archive of the ordinary
# install, which leaves out the Debian documentation.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program program_debian development development_debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description starts with its own synopsis; a project-wide
# summary would be put in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

set(CPACK_DEBIAN_SOLVER_PACKAGE_NAME solver)
set(CPACK_DEBIAN_SOLVER_PACKAGE_SECTION math)
# The dependencies are those of the program as it is linked: none for the
# static release build, the C and C++ runtimes' packages for a dynamic one.
set(CPACK_DEBIAN_SOLVER_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SOLVER_DESCRIPTION
    "${PROJECT_DESCRIPTION}
solver answers one construction query per run. It reads two signed 64-bit
integers n and m from standard input, builds a list of numbers and a
threshold k, and writes NO, or YES with the list and k. For ordinary inputs
the list is n numbers that add up to m: n - 1 ones and m - n + 1. The manual
page solver(1) gives the rule for every input.")

set(CPACK_DEBIAN_NUMERIC_PACKAGE_NAME libsolver-numeric-dev)
set(CPACK_DEBIAN_NUMERIC_PACKAGE_SECTION libdevel)
# Both packages come from one source, the one the changelog names.
set(CPACK_DEBIAN_NUMERIC_PACKAGE_SOURCE solver)
# A static library and headers: nothing to depend on at run time, and no
# need of the program.
set(CPACK_DEBIAN_NUMERIC_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_NUMERIC_DESCRIPTION
    "Numeric helpers of solver, a static library for C++17 and later
The numeric helpers of solver: arithmetic modulo 1000000007, gcd and lcm,
single bits of 32-bit masks, a floating-point remainder and the distance of
two points.

This package holds the headers, the static library libsolver-numeric.a, the
CMake package (find_package(solver) gives the target solver::numeric) and
the pkg-config file solver-numeric.pc.")

include(CPack)
