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
#              add_subdirectory  build it with SOURCE added as a subproject,
#                                and check what the subproject adds to its
#                                parent's targets, cache, tests and install
#              packaging_notice  configure SOURCE as a project of its own,
#                                as is and with SOLVER_PACKAGING: only the
#                                build that makes packages says that they
#                                have no Maintainer's address
#              Each way, the consumer is compiled as C++17, the standard the
#              interface asks for, and reaches the public headers only: each
#              internal header must fail to compile, as not found.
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
probe=$source/tests/consumer/probe
expected='1 1024 -6 12 7 5'
# What a consumer may include, and headers of the library and the program
# that it must not reach.
public_headers=(numeric/modular.hpp numeric/misc.hpp)
internal_headers=(numeric/misc_detail.hpp numeric/extended.hpp support/int128.hpp progress.hpp
                  platform/pages.hpp)
# The probe's PROBE_HEADERS: all of them, as a CMake list.
probe_headers=$(IFS=';' && echo "${public_headers[*]};${internal_headers[*]}")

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

# configure_project SOURCE DIR ARGS...: configures the project SOURCE in DIR
# as the build tree was configured, for C++17 without extensions, with its
# compilation database.
configure_project() {
  local project=$1 dir=$2
  shift 2
  rm -rf "$dir"
  if [ -n "$toolchain" ]; then
    set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
  fi
  cmake -S "$project" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
}

# check_standard DIR FILE STANDARD: FILE compiles in DIR with -std=STANDARD
# and no other -std option. Prints the compile line.
check_standard() {
  local line standards
  line=$(grep -F -- " -c $2\"" "$1/compile_commands.json" || true)
  line=${line#*\"command\": \"}
  line=${line%\",}
  if [ -z "$line" ]; then
    echo "no compile line for $2 in $1/compile_commands.json"
    exit 1
  fi
  echo "compile line: $line"
  standards=$(grep -o -E -- '-std=[^ ]+' <<<"$line" | sort -u | tr '\n' ' ')
  if [ "$standards" != "-std=$3 " ]; then
    echo "$2 compiles with ${standards:-no -std option}, expected -std=$3"
    exit 1
  fi
}

# check_probe DIR KEY WANTED: the probe configured in DIR reports WANTED
# for KEY.
check_probe() {
  local actual
  actual=$(sed -n "s/^$2=//p" "$1/probe.txt")
  if [ "$actual" != "$3" ]; then
    echo "the probe's $2: '$actual', expected '$3'"
    exit 1
  fi
  echo "the probe's $2: '$actual'"
}

# check_headers COMMAND...: `COMMAND... HEADER` compiles a file that
# includes HEADER as a consumer would. Each public header must compile; each
# internal one must fail, and because it is not found.
check_headers() {
  local header out
  for header in "${public_headers[@]}"; do
    if ! out=$("$@" "$header" 2>&1); then
      echo "$out"
      echo "the public header <$header> does not compile for a C++17 consumer"
      exit 1
    fi
  done
  for header in "${internal_headers[@]}"; do
    if out=$("$@" "$header" 2>&1); then
      echo "the internal header <$header> compiles for a consumer"
      exit 1
    fi
    if ! grep -q -F -e "$header: No such file or directory" -e "'$header' file not found" <<<"$out"; then
      echo "$out"
      echo "<$header> fails to compile for a consumer, but not because it is not found"
      exit 1
    fi
  done
  echo "a consumer reaches ${public_headers[*]} and not ${internal_headers[*]}"
}

# probe_build DIR HEADER: builds the probe's target for HEADER in DIR.
probe_build() {
  cmake --build "$1" --target "probe_${2//[^A-Za-z0-9]/_}"
}

# pkg_config_compile HEADER: compiles a file that includes HEADER with
# pkg-config's flags for the stage.
pkg_config_compile() {
  # shellcheck disable=SC2046,SC2086 # the flags are words by design
  printf '#include <%s>\n' "$1" |
    "$cxx" -std=c++17 -Wall -Wextra -pedantic-errors -Werror $cxxflags \
      $(pkg-config --cflags solver-numeric) -fsyntax-only -x c++ -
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
    configure_project "$consumer" "$work/find_package" -DCMAKE_PREFIX_PATH="$stage" "${roots[@]}"
    cmake --build "$work/find_package"
    check_standard "$work/find_package" "$consumer/main.cpp" c++17
    check_output "$work/find_package/consumer"
    configure_project "$probe" "$work/find_package_probe" -DCMAKE_PREFIX_PATH="$stage" \
      "${roots[@]}" -DPROBE_HEADERS="$probe_headers"
    check_probe "$work/find_package_probe" features cxx_std_17
    check_probe "$work/find_package_probe" targets solver::numeric
    check_headers probe_build "$work/find_package_probe"
    ;;
  pkg_config)
    command -v pkg-config >/dev/null || { echo 'skipped: no pkg-config'; exit 77; }
    export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
    version=$(pkg-config --modversion solver-numeric)
    flags=$(pkg-config --cflags --libs solver-numeric)
    echo "solver-numeric $version: $flags"
    mkdir -p "$work/pkg_config"
    # shellcheck disable=SC2206 # the flags are words by design
    line=("$cxx" -std=c++17 $cxxflags "$consumer/main.cpp" $flags $ldflags -o "$work/pkg_config/consumer")
    echo "compile line: ${line[*]}"
    "${line[@]}"
    check_output "$work/pkg_config/consumer"
    check_headers pkg_config_compile
    ;;
  add_subdirectory)
    # The parent enables testing and turns warnings into errors for its own
    # code; the solver's tree must add no tests and keep its warnings as
    # warnings.
    configure_project "$consumer" "$work/add_subdirectory" -DSOLVER_SOURCE_DIR="$source" \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    cmake --build "$work/add_subdirectory" --target consumer solver
    # The parent's standard is its own: the library stays C++20.
    check_standard "$work/add_subdirectory" "$consumer/main.cpp" c++17
    check_standard "$work/add_subdirectory" "$source/src/numeric/misc.cpp" c++20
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
    # Its targets are the library and the program, and its cache entries the
    # options that shape those two.
    configure_project "$probe" "$work/add_subdirectory_probe" -DSOLVER_SOURCE_DIR="$source" \
      -DPROBE_HEADERS="$probe_headers"
    check_probe "$work/add_subdirectory_probe" features cxx_std_17
    check_probe "$work/add_subdirectory_probe" targets 'solver solver_numeric'
    check_probe "$work/add_subdirectory_probe" cache \
      'SOLVER_HUGE_PAGES SOLVER_INSTALL SOLVER_PORTABLE_INT128 SOLVER_SOFT_EXTENDED SOLVER_STATIC_LINK'
    check_headers probe_build "$work/add_subdirectory_probe"
    echo 'the subproject added the consumer its targets and nothing else'
    ;;
  packaging_notice)
    notice="solver: the Debian packages' Maintainer has no address"
    for packaging in default ON; do
      args=(-S "$source" -B "$work/packaging_$packaging" -G "$generator"
            -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF)
      [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
      [ "$packaging" = ON ] && args+=(-DSOLVER_PACKAGING=ON)
      rm -rf "$work/packaging_$packaging"
      out=$(cmake "${args[@]}" 2>&1) || { echo "$out"; exit 1; }
      said=$(grep -c -F "$notice" <<<"$out" || true)
      wanted=0
      [ "$packaging" = ON ] && wanted=1
      if [ "$said" != "$wanted" ]; then
        echo "$out"
        echo "configure with packaging $packaging printed the packaging notice $said times, expected $wanted"
        exit 1
      fi
      echo "configure with packaging $packaging printed the packaging notice $said times"
    done
    ;;
  *)
    echo "check.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
