# Compiles a file that includes one header with a layer's compile flags, as
# that layer's own sources are compiled, and checks whether the header is
# within the layer's reach.
#
# usage: cmake -DCOMPILER=<c++> -DFLAGS=<flags, joined with |> -DHEADER=<header>
#              -DREACH=yes|no -DWORK=<directory> -P check_include.cmake
#   REACH yes  the header must compile;
#         no   the compiler must fail because the header is not found, and
#              for no other reason.
foreach(variable COMPILER HEADER REACH WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_include.cmake: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" flags "${FLAGS}")
list(FILTER flags EXCLUDE REGEX "^$")
string(MAKE_C_IDENTIFIER "${HEADER}" id)
set(source ${WORK}/${id}.cpp)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${source} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} ${flags} -fsyntax-only ${source}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(REACH STREQUAL "yes")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${out}\n<${HEADER}> does not compile with the layer's flags")
  endif()
  message(STATUS "<${HEADER}> is within the layer's reach")
else()
  if(status EQUAL 0)
    message(FATAL_ERROR "<${HEADER}> compiles with the layer's flags: the layer reaches it")
  endif()
  string(FIND "${out}" "${HEADER}: No such file or directory" gnu)
  string(FIND "${out}" "'${HEADER}' file not found" clang)
  if(gnu EQUAL -1 AND clang EQUAL -1)
    message(FATAL_ERROR "${out}\n<${HEADER}> fails to compile with the layer's flags, but not "
                        "because it is not found")
  endif()
  message(STATUS "<${HEADER}> is out of the layer's reach: not found")
endif()
