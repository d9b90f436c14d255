# The project's warning set, as an INTERFACE target that every target of the
# project links PRIVATE. Warnings become errors through
# CMAKE_COMPILE_WARNING_AS_ERROR, which the test, test-release, sanitize and
# fuzz presets set; the release preset does not, so that a newer compiler's
# new warning cannot break a user's build.
add_library(solver_warnings INTERFACE)
add_library(solver::warnings ALIAS solver_warnings)

target_compile_options(
  solver_warnings
  INTERFACE -Wall
            -Wextra
            -Wpedantic
            -Wshadow
            -Wconversion
            -Wsign-conversion
            -Wold-style-cast
            -Wdouble-promotion
            -Wnon-virtual-dtor
            -Woverloaded-virtual
            -Wcast-align
            -Wnull-dereference
            -Wimplicit-fallthrough)
