# solver_label_unit_tests(<target>)
# Labels each test that gtest_discover_tests() found in <target> (called
# after it, and after the last of the target's sources is added) with
# "unit" and the layer of the header that its source tests: <unit>_test.cpp
# tests src/<layer>/<unit>.hpp (or src/<unit>.hpp, the core),
# <layer>_<unit>_test.cpp src/<layer>/<unit>.hpp, and <unit>_<system>_test.cpp
# (linux, posix, windows) the header of <unit> on that system alone; the
# layers are core, memory, platform, support and numeric. Every one also requires the fixture
# solver_sweep (cli/sweep.sh). The tests are known only once they are
# discovered, when ctest reads the build tree: so the labels are given then,
# by the suites that each source's TEST() lines name (a suite in sources of
# two layers takes both), in a file of ctest's own that runs after the
# discovered tests are added. A source whose header is not found is
# reported here and labelled "unit" alone.
function(solver_label_unit_tests target)
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*.hpp)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(rows)
  foreach(source IN LISTS sources)
    get_filename_component(unit ${source} NAME)
    if(NOT unit MATCHES "^(.*)_test\\.cpp$")
      continue()
    endif()
    set(unit ${CMAKE_MATCH_1})
    set(general ${unit})
    if(unit MATCHES "^(.*)_(linux|posix|windows)$")
      set(general ${CMAKE_MATCH_1})
    endif()
    set(layer)
    foreach(header IN LISTS headers)
      get_filename_component(directory ${header} DIRECTORY)
      get_filename_component(name ${header} NAME_WE)
      if(name STREQUAL general OR "${directory}_${name}" STREQUAL unit)
        set(layer core)
        if(directory)
          set(layer ${directory})
        endif()
        break()
      endif()
    endforeach()
    if(NOT layer)
      message(WARNING "${source}: no header src/.../${unit}.hpp, so no layer to label its tests with")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    list(APPEND rows "${path}|${layer}")
  endforeach()

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script} "set(solver_unit_rows \"${rows}\")\nset(solver_unit_tests \"\${${target}_TESTS}\")\n")
  file(APPEND ${script} [=[
foreach(row IN LISTS solver_unit_rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 source)
  list(GET row 1 layer)
  file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\([ \t]*([A-Za-z0-9_]+)")
      list(APPEND solver_layers_of_${CMAKE_MATCH_1} ${layer})
    endif()
  endforeach()
endforeach()
foreach(test IN LISTS solver_unit_tests)
  # Suite.Name, Prefix/Suite.Name/N (a parameterised test), Suite/N.Name (a
  # typed one).
  string(REGEX REPLACE "\\..*$" "" suite "${test}")
  string(REGEX REPLACE "^[^/]*/([^/]*)$" "\\1" suite "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" suite "${suite}")
  set(labels unit ${solver_layers_of_${suite}})
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" FIXTURES_REQUIRED solver_sweep)
endforeach()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
