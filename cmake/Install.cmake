# What `cmake --install` puts in place, by component:
#   program      bin/solver                                 the program
#                share/man/man1/solver.1.gz                 its manual page (gzip -9n)
#   development  include/solver/numeric/{modular,misc}.hpp  the helpers' headers
#                lib/libsolver-numeric.a                    the helpers' library
#                lib/cmake/solver/                          find_package(solver): solver::numeric
#                lib/pkgconfig/solver-numeric.pc            pkg-config --cflags --libs solver-numeric
#   licence      share/doc/solver/LICENSE                   the MIT licence both carry
# (lib is CMAKE_INSTALL_LIBDIR, lib/<multiarch triplet> on Debian for the
# prefix /usr, and every path follows GNUInstallDirs.) The Debian packages
# take the first two and add their own documentation (Packaging.cmake).
include(CMakePackageConfigHelpers)

set(solver_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/solver)

install(TARGETS solver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# solver_strip_installed(FILE COMPONENT ARGS...)
# An install that strips (`cmake --install --strip`, CPack's
# CPACK_STRIP_FILES) runs `strip ARGS` on the installed FILE, a path under
# the prefix or an absolute one.
function(solver_strip_installed file component)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  if(IS_ABSOLUTE "${file}")
    set(path "\$ENV{DESTDIR}${file}")
  else()
    set(path "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}")
  endif()
  list(JOIN ARGN " " args)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${args} \"${path}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()

# Stripped, the program and the library also lose the .comment and .note
# sections that only name the tools that built them, as Debian's dh_strip
# does.
solver_strip_installed(${CMAKE_INSTALL_BINDIR}/solver program --remove-section=.comment
                       --remove-section=.note)

# Manual pages are installed compressed, without a name or time stamp in the
# gzip header so that the same page gives the same bytes.
find_program(SOLVER_GZIP gzip REQUIRED)
set(solver_man_page ${PROJECT_BINARY_DIR}/man/solver.1)
add_custom_command(OUTPUT ${solver_man_page}.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/solver.1 ${solver_man_page}
                   COMMAND ${SOLVER_GZIP} -9nf ${solver_man_page}
                   DEPENDS ${PROJECT_SOURCE_DIR}/man/solver.1
                   COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(solver_man_page ALL DEPENDS ${solver_man_page}.gz)
install(FILES ${solver_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# The headers are the library's file set, the include directory a project
# that adds this tree sees: the same files at the same relative paths.
install(TARGETS solver_numeric EXPORT solverTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/solver COMPONENT development)
solver_strip_installed(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:solver_numeric> development
                       --strip-debug --remove-section=.comment --remove-section=.note
                       --enable-deterministic-archives)

install(EXPORT solverTargets NAMESPACE solver:: DESTINATION ${solver_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/solverConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/solverConfig.cmake
                              INSTALL_DESTINATION ${solver_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/solverConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/solverConfig.cmake
              ${PROJECT_BINARY_DIR}/solverConfigVersion.cmake
        DESTINATION ${solver_cmake_dir} COMPONENT development)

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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# MIT asks that the notice go with every copy; the Debian packages carry it in
# their copyright files instead.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
