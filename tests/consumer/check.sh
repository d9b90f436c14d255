#!/usr/bin/env bash
# Uses the numeric helpers from outside this build, as another project would,
# and checks the example consumer's output.
#
# usage: check.sh MODE SOURCE BUILD WORK GENERATOR CXX CXXFLAGS=... LDFLAGS=...
#                 TOOLCHAIN=... EXE=... [EMULATOR...]
#   MODE       install           stage `cmake --install BUILD` in WORK/stage
#                                and check the files it put there
#              find_package      build examples/consumer against WORK/stage
#              pkg_config        compile it with pkg-config's flags for
#                                WORK/stage
#              add_subdirectory  build it with SOURCE added as a subproject
#   SOURCE     this source tree; BUILD its build tree; WORK a scratch folder
#   GENERATOR, CXX, CXXFLAGS, LDFLAGS, TOOLCHAIN (a toolchain file or
#              nothing)  as the build tree was configured
#   EXE        the target's suffix of programs: .exe on Windows, or nothing
#   EMULATOR   the command that runs the consumer in a cross build (such as
#              qemu-aarch64 -L /usr/aarch64-linux-gnu); nothing otherwise
set -euo pipefail

mode=$1 source=$2 build=$3 work=$4 generator=$5 cxx=$6 cxxflags=${7#CXXFLAGS=} ldflags=${8#LDFLAGS=}
toolchain=${9#TOOLCHAIN=} exe=${10#EXE=}
emulator=("${@:11}")
stage=$work/stage
# The library directory under the prefix, as the build tree was configured
# (lib, or lib/<multiarch triplet> on Debian for the prefix /usr).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
consumer=$source/examples/consumer
expected='1 1024 -6 12 7 5'

check_output() {
  local actual
  actual=$("${emulator[@]}" "$1$exe")
  # The consumer's own standard output is in text mode: on Windows its line
  # ends in "\r\n".
  actual=${actual%$'\r'}
  if [ "$actual" != "$expected" ]; then
    echo "consumer printed '$actual', expected '$expected'"
    exit 1
  fi
  echo "consumer printed '$actual'"
}

configure_consumer() {
  local dir=$1
  shift
  rm -rf "$dir"
  if [ -n "$toolchain" ]; then
    set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
  fi
  cmake -S "$consumer" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@"
}

case $mode in
  install)
    rm -rf "$stage"
    cmake --install "$build" --prefix "$stage"
    actual=$(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
    wanted=$(sort <<LIST
bin/solver$exe
include/solver/numeric/misc.hpp
include/solver/numeric/modular.hpp
$libdir/cmake/solver/solverConfig.cmake
$libdir/cmake/solver/solverConfigVersion.cmake
$libdir/cmake/solver/solverTargets.cmake
$libdir/libsolver-numeric.a
$libdir/pkgconfig/solver-numeric.pc
share/doc/solver/LICENSE
share/man/man1/solver.1.gz
LIST
)
    # The targets file has one companion per build type (solverTargets-debug.cmake).
    actual=$(grep -v -E "^$libdir/cmake/solver/solverTargets-[a-z]+\\.cmake\$" <<<"$actual")
    if [ "$actual" != "$wanted" ]; then
      echo "installed files differ from the expected list:"
      diff <(echo "$wanted") <(echo "$actual") || true
      exit 1
    fi
    echo "installed: $(tr '\n' ' ' <<<"$actual")"
    ;;
  find_package)
    # A cross build finds packages only under its roots: the stage is one.
    roots=()
    [ -n "$toolchain" ] && roots=(-DCMAKE_FIND_ROOT_PATH="$stage")
    configure_consumer "$work/find_package" -DCMAKE_PREFIX_PATH="$stage" "${roots[@]}"
    cmake --build "$work/find_package"
    check_output "$work/find_package/consumer"
    ;;
  pkg_config)
    command -v pkg-config >/dev/null || { echo 'skipped: no pkg-config'; exit 77; }
    export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
    version=$(pkg-config --modversion solver-numeric)
    flags=$(pkg-config --cflags --libs solver-numeric)
    echo "solver-numeric $version: $flags"
    mkdir -p "$work/pkg_config"
    # shellcheck disable=SC2086 # the flags are words by design
    "$cxx" -std=c++20 $cxxflags "$consumer/main.cpp" $flags $ldflags -o "$work/pkg_config/consumer"
    check_output "$work/pkg_config/consumer"
    ;;
  add_subdirectory)
    # The parent enables testing and turns warnings into errors for its own
    # code; the solver's tree must add no tests and keep its warnings as
    # warnings.
    configure_consumer "$work/add_subdirectory" -DSOLVER_SOURCE_DIR="$source" \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    cmake --build "$work/add_subdirectory" --target consumer solver
    check_output "$work/add_subdirectory/consumer"
    tests=$(ctest --test-dir "$work/add_subdirectory" -N | grep -E '^Total Tests:')
    if [ "$tests" != 'Total Tests: 0' ]; then
      echo "the subproject added tests: $tests"
      exit 1
    fi
    if grep -F ' -o solver/' "$work/add_subdirectory/compile_commands.json" | grep -q -e '-Werror'; then
      echo 'the subproject compiles with warnings as errors'
      exit 1
    fi
    if [ -n "$(cmake --install "$work/add_subdirectory" --prefix "$work/add_subdirectory/none" 2>&1 | grep -i installing || true)" ]; then
      echo 'the subproject adds install rules to its parent'
      exit 1
    fi
    echo 'the subproject added the consumer its targets and nothing else'
    ;;
  *)
    echo "check.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
