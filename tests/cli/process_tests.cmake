# The built program's tests as a process: every one is added by
# solver_process_test(), and every reason for one to skip in a build is a row
# of the table below.

find_program(PYTHON3 python3)
find_program(GROFF groff)

# The suite's first test, which every test requires: it removes what runs of
# the suite stopped before their clean-up left behind (cli/sweep.sh).
add_test(NAME tests.sweep COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sweep.sh)
set_tests_properties(tests.sweep PROPERTIES FIXTURES_SETUP solver_sweep LABELS fixture)

# solver_skip_when(<condition> WHEN <expression>... BECAUSE <why>
#                  [IMPLIED_BY <token>...])
# A row of the table: <condition> holds in this build when if(<expression>)
# is true, and a test that names it, or whose driver or options include a
# <token>, then skips saying <why>. The first row that applies gives the
# reason.
set(solver_skip_conditions)
function(solver_skip_when condition)
  cmake_parse_arguments(PARSE_ARGV 1 row "" "BECAUSE" "WHEN;IMPLIED_BY")
  set(holds FALSE)
  if(${row_WHEN})
    set(holds TRUE)
  endif()
  set(solver_skip_conditions ${solver_skip_conditions} ${condition} PARENT_SCOPE)
  set(solver_skip_${condition}_holds ${holds} PARENT_SCOPE)
  set(solver_skip_${condition}_why "${row_BECAUSE}" PARENT_SCOPE)
  set(solver_skip_${condition}_implied_by ${row_IMPLIED_BY} PARENT_SCOPE)
endfunction()

# A cross build runs its tests through wine (Windows) or qemu-user.
set(solver_wine FALSE)
set(solver_qemu FALSE)
if(CMAKE_CROSSCOMPILING_EMULATOR AND WIN32)
  set(solver_wine TRUE)
elseif(CMAKE_CROSSCOMPILING_EMULATOR)
  set(solver_qemu TRUE)
endif()

# Conditions checked when the test runs stay with its driver: root and a
# writable memory cgroup hierarchy (expect.sh, cgroup_runs.py), a
# pseudo-terminal and leave to trace a child (terminal.py), GNU time for
# --max-rss-mib, and SIGPIPE not ignored for --reader-takes (expect.sh).
solver_skip_when(
  no_python WHEN NOT PYTHON3
  BECAUSE "needs python3 (Debian package python3), which is not installed"
  IMPLIED_BY TERMINAL CGROUP_RUNS INJECT LEDGER)
solver_skip_when(
  no_groff WHEN NOT GROFF
  BECAUSE "needs groff (Debian package groff-base), which is not installed")
solver_skip_when(
  wine_console WHEN solver_wine
  BECAUSE "under wine: wine redraws a console on a pseudo-terminal with escape sequences of its own"
  IMPLIED_BY TERMINAL)
# Windows has neither memory cgroups nor resource limits; the job object's
# limits, which stand in their place, are read by the memory limits' unit
# tests.
solver_skip_when(
  no_memory_cgroups WHEN WIN32
  BECAUSE "Windows has no memory cgroups: a job object's limits stand in their place"
  IMPLIED_BY --memory-cgroup-mib --memory-cgroup-below-need CGROUP_RUNS)
solver_skip_when(
  no_ledger WHEN WIN32
  BECAUSE "Windows keeps no ledger of the runs' claims: each run judges its rooms alone"
  IMPLIED_BY LEDGER)
solver_skip_when(
  no_address_space_limit WHEN WIN32
  BECAUSE "Windows has no address-space limit (RLIMIT_AS) to set"
  IMPLIED_BY --memory-limit-kib --start-limit-kib)
solver_skip_when(
  no_data_segment_limit WHEN WIN32
  BECAUSE "Windows has no data-segment limit (RLIMIT_DATA) to set"
  IMPLIED_BY --data-limit-kib)
solver_skip_when(
  no_huge_page_control WHEN WIN32
  BECAUSE "Windows has no transparent huge pages to turn off: long_answer already runs on ordinary pages")
solver_skip_when(
  sanitized_limits WHEN SOLVER_SKIP_TESTS_SANITIZERS_CANNOT_RUN
  BECAUSE "the sanitizers' own reservations pass any address-space or data-segment limit"
  IMPLIED_BY --memory-limit-kib --data-limit-kib --start-limit-kib)
# The sanitizers' shadow memory is charged beside each block the list
# writes, an eighth more than the list's own need, which the claims of runs
# that take turns do not count.
solver_skip_when(
  sanitized_shadow WHEN SOLVER_SKIP_TESTS_SANITIZERS_CANNOT_RUN
  BECAUSE "the sanitizers' shadow memory is charged beside each block, more than runs that take turns claim")
# qemu-user for a 32-bit target reserves the guest's whole 4 GiB when it
# starts (a 32-bit x86 build runs natively and keeps these tests).
solver_skip_when(
  emulated_4_gib WHEN solver_qemu AND CMAKE_SIZEOF_VOID_P EQUAL 4
  BECAUSE "under qemu-user: it reserves 4 GiB of guest address space when it starts, more than any address-space limit it runs under here"
  IMPLIED_BY --memory-limit-kib --start-limit-kib)
solver_skip_when(
  emulated_tight_address_space WHEN solver_qemu
  BECAUSE "under qemu-user: its own mappings count against the address-space limit, and it cannot start within 200 MB")
solver_skip_when(
  emulated_lowered_limit WHEN solver_qemu
  BECAUSE "under qemu-user: the lowered limit binds its own mappings too, which it does not survive"
  IMPLIED_BY --room-while-held-kib)
solver_skip_when(
  emulated_large_runs WHEN solver_qemu
  BECAUSE "under qemu-user: the runs of 240 MB lists that these cases start beside each other take minutes each")
solver_skip_when(
  emulated_huge_page_control WHEN solver_qemu
  BECAUSE "under qemu-user: it rejects prctl(PR_SET_THP_DISABLE) and passes no madvise to the kernel, so long_answer already runs without huge pages there")
# strace traces the process it is given: under an emulator it would fail the
# emulator's calls rather than the program's.
solver_skip_when(
  emulated_strace WHEN CMAKE_CROSSCOMPILING_EMULATOR
  BECAUSE "strace fails the calls of a native Linux program alone"
  IMPLIED_BY INJECT)
solver_skip_when(
  address_space_of_64_bits WHEN CMAKE_SIZEOF_VOID_P EQUAL 8
  BECAUSE "a 64-bit process's address space holds these blocks: the case is a 32-bit process's")

# The options and drivers of a test that measures the memory of a process
# or of a cgroup, or that makes a cgroup of hundreds of MiB (the peak
# resident memory; a cgroup's room and charge; several runs that share a
# cgroup): such tests take the lock solver_memory and run one at a time,
# beside the others, so that a small machine (a guest of a few GiB under
# emulation) never holds many of them at once. Where SOLVER_MEMORY_LOCK names
# a file, they also take turns with those of other build trees tested at the
# same time (cli/memory_lock.sh).
set(solver_memory_tokens --max-rss-mib --memory-cgroup-mib --memory-cgroup-below-need CGROUP_RUNS)

# The labels of a process test (tests/README.md): "process"; "kernel" where
# what it checks is the kernel's doing (a memory cgroup, a resource limit, a
# system call failed by strace, another user's runs, huge pages turned off);
# and its layer: "platform" for the system calls and the ledger, "memory"
# for a limit's room and a cgroup's, "core" for the rest.
set(solver_kernel_tokens ${solver_memory_tokens} INJECT LEDGER --memory-limit-kib --data-limit-kib
                         --start-limit-kib --room-while-held-kib --cgroup-namespace --via)
set(solver_platform_tokens INJECT LEDGER)
set(solver_memory_layer_tokens ${solver_memory_tokens} --memory-limit-kib --data-limit-kib)

set(solver_emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
list(TRANSFORM solver_emulator_words PREPEND --emulator=)
set(solver_expect bash ${CMAKE_CURRENT_LIST_DIR}/expect.sh)
# The ledger of the process tests' runs (SOLVER_RUNTIME_DIR): in the build
# tree, never the machine's.
set(solver_test_runtime_dir ${CMAKE_BINARY_DIR}/tests/solver-runtime)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND solver_expect --emulator ${CMAKE_CROSSCOMPILING_EMULATOR} --)
endif()

# solver_process_test(<name> <driver> <argument>... [SKIP_IF <condition>...])
# Adds the test <name> (in full, as cli.yes), run by one of the drivers:
#   EXPECT <input> <stdout> <option>...  the program once, checked by
#                                        cli/expect.sh (its options)
#   EXPECT_PROGRAM <program> <input> <stdout> <option>...
#                                        likewise, another program of the
#                                        build (a file) in its place
#   TERMINAL <input> <stdout> <option>...
#                                        the program once on a terminal,
#                                        checked by cli/terminal.py
#   CGROUP_RUNS <case>                   a case of cli/cgroup_runs.py
#   INJECT <group>                       a group of cli/inject.py's rows
#   LEDGER <case>                        a case of cli/ledger.py
#   COMMAND <command>...                 a command of its own
# through the emulator in a cross build. The test skips (exit 77), saying
# why, where a condition of the table above holds that it names after
# SKIP_IF or that its driver or options imply; exit 77 from the driver is a
# skip too.
function(solver_process_test name driver)
  # The arguments are taken one by one, never through list(): an empty input
  # or output is an argument all the same, and list() would unescape the
  # semicolons of a pattern ("\;") into separators.
  set(program $<TARGET_FILE:solver>)
  set(first 2)
  if(driver STREQUAL "EXPECT_PROGRAM")
    set(program "${ARGV2}")
    set(first 3)
  endif()
  if(driver MATCHES "^(EXPECT|EXPECT_PROGRAM|TERMINAL)$")
    math(EXPR second "${first} + 1")
    set(input "${ARGV${first}}")
    set(expected "${ARGV${second}}")
    math(EXPR first "${first} + 2")
  endif()
  set(words)
  set(named)
  set(skip_if FALSE)
  set(index ${first})
  while(index LESS ARGC)
    set(word "${ARGV${index}}")
    math(EXPR index "${index} + 1")
    if(word STREQUAL "SKIP_IF")
      set(skip_if TRUE)
    elseif(skip_if)
      if(NOT word IN_LIST solver_skip_conditions)
        message(FATAL_ERROR "${name}: no skip condition ${word}")
      endif()
      list(APPEND named ${word})
    else()
      string(APPEND words ";${word}")
    endif()
  endwhile()

  set(memory FALSE)
  foreach(token IN LISTS solver_memory_tokens)
    if(token STREQUAL driver OR token IN_LIST words)
      set(memory TRUE)
      break()
    endif()
  endforeach()
  # Its labels: "process", "kernel" where a token of the driver or the
  # options says so, and its layer.
  set(labels process)
  set(layer core)
  foreach(kind IN ITEMS kernel memory_layer platform)
    foreach(token IN LISTS solver_${kind}_tokens)
      if(token STREQUAL driver OR token IN_LIST words)
        if(kind STREQUAL "kernel")
          list(APPEND labels kernel)
        else()
          string(REGEX REPLACE "_layer$" "" layer ${kind})
        endif()
        break()
      endif()
    endforeach()
  endforeach()
  list(APPEND labels ${layer})

  set(lock)
  if(memory)
    set(lock sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/memory_lock.sh)
  endif()

  set(why)
  foreach(condition IN LISTS solver_skip_conditions)
    if(NOT solver_skip_${condition}_holds)
      continue()
    endif()
    set(applies FALSE)
    if(condition IN_LIST named)
      set(applies TRUE)
    endif()
    foreach(token IN LISTS solver_skip_${condition}_implied_by)
      if(token STREQUAL driver OR token IN_LIST words)
        set(applies TRUE)
      endif()
    endforeach()
    if(applies)
      set(why "${solver_skip_${condition}_why}")
      break()
    endif()
  endforeach()

  if(why)
    add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $0\"; exit 77" "${why}")
  elseif(driver MATCHES "^EXPECT")
    add_test(NAME ${name}
             COMMAND ${lock} ${solver_expect} ${program} "${input}" "${expected}" ${words})
  elseif(driver STREQUAL "TERMINAL")
    add_test(NAME ${name}
             COMMAND ${lock} ${PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/terminal.py
                     ${solver_emulator_words} ${program} "${input}" "${expected}" ${words})
  elseif(driver STREQUAL "CGROUP_RUNS")
    add_test(NAME ${name}
             COMMAND ${lock} ${PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cgroup_runs.py ${words}
                     ${program} --figures=$<TARGET_FILE:solver_figures> ${solver_emulator_words})
  elseif(driver STREQUAL "LEDGER")
    add_test(NAME ${name}
             COMMAND ${lock} ${PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ledger.py ${words} ${program}
                     ${solver_emulator_words})
  elseif(driver STREQUAL "INJECT")
    set(sanitized)
    if(SOLVER_SKIP_TESTS_SANITIZERS_CANNOT_RUN)
      set(sanitized --sanitized)
    endif()
    add_test(NAME ${name}
             COMMAND ${lock} ${PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/inject.py ${words} ${program}
                     ${sanitized})
  elseif(driver STREQUAL "COMMAND")
    add_test(NAME ${name} COMMAND ${lock} ${words})
  else()
    message(FATAL_ERROR "${name}: no driver ${driver}")
  endif()
  # Every run keeps its claims in a ledger of the build tree's own, which
  # the program creates (mode 0700) where it is missing: nothing a test does
  # can make a run of a user wait, and no claim of a user's run is seen.
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
                       ENVIRONMENT "SOLVER_RUNTIME_DIR=${solver_test_runtime_dir}"
                       LABELS "${labels}" FIXTURES_REQUIRED solver_sweep)

  if(memory)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK solver_memory)
  endif()
endfunction()
