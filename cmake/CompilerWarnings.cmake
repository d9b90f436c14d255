# The project's warning set. The program and the library take it as compile
# options of their own (solver_warning_options); this project's own build
# also has it as an INTERFACE target, solver::warnings, that its tests,
# fuzzers and benchmarks link PRIVATE. A parent project that adds this tree
# gets no such target. Warnings become errors through
# CMAKE_COMPILE_WARNING_AS_ERROR, which the test, test-release, sanitize and
# fuzz presets set; the release preset does not, so that a newer compiler's
# new warning cannot break a user's build.
set(solver_warning_options
    -Wall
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

if(PROJECT_IS_TOP_LEVEL)
  add_library(solver_warnings INTERFACE)
  add_library(solver::warnings ALIAS solver_warnings)
  target_compile_options(solver_warnings INTERFACE ${solver_warning_options})
endif()
