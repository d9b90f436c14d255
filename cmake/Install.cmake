# What `cmake --install` puts in place, and so what the packages hold:
#   bin/solver                                 the program
#   share/man/man1/solver.1                    its manual page
#   include/solver/numeric/{modular,misc}.hpp  the helpers' headers
#   lib/libsolver-numeric.a                    the helpers' library
#   lib/cmake/solver/                          find_package(solver): solver::numeric
#   lib/pkgconfig/solver-numeric.pc            pkg-config --cflags --libs solver-numeric
# (lib is CMAKE_INSTALL_LIBDIR, and every path follows GNUInstallDirs.)
include(CMakePackageConfigHelpers)

set(solver_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/solver)

install(TARGETS solver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/solver.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS solver_numeric EXPORT solverTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/numeric/modular.hpp
              ${PROJECT_SOURCE_DIR}/src/numeric/misc.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/solver/numeric)

install(EXPORT solverTargets NAMESPACE solver:: DESTINATION ${solver_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/solverConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/solverConfig.cmake
                              INSTALL_DESTINATION ${solver_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/solverConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/solverConfig.cmake
              ${PROJECT_BINARY_DIR}/solverConfigVersion.cmake
        DESTINATION ${solver_cmake_dir})

# The .pc file finds its prefix from where it lies, so that an install moved
# or staged elsewhere (cmake --install --prefix, DESTDIR, a package) still
# points at its own headers and library.
# Directories given as absolute paths stay as they are.
file(RELATIVE_PATH solver_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" solver_pc_to_prefix "${solver_pc_to_prefix}")
set(solver_pc_prefix "\${pcfiledir}/${solver_pc_to_prefix}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(solver_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(solver_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(solver_pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/solver-numeric.pc.in
               ${PROJECT_BINARY_DIR}/solver-numeric.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/solver-numeric.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
