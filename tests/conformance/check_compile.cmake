# Compiles one source for its syntax against a set of host headers, as a
# module unit is compiled. With EXPECT empty it must compile without a
# warning. Otherwise it must be refused, and the compiler's messages must
# match EXPECT: a case refused for another reason (a typing mistake in the
# case itself) fails.
#
#   cmake -DCXX=<compiler> -DSTD=<flag> -DINCLUDE=<dir> -DSOURCE=<file>
#         [-DDEFS=<a|b|...>] [-DFLAGS=<a|b|...>] [-DEXPECT=<regex>] -P check_compile.cmake
#
# FLAGS are further compiler options, for a case that the PBX's headers only
# warn about, made an error so that the case can be judged.
set(args ${STD} -Wall -Wextra -fsyntax-only -I${INCLUDE} "-DAST_MODULE=\"conformance\"")
if(FLAGS)
  string(REPLACE "|" ";" flags "${FLAGS}")
  list(APPEND args ${flags})
endif()
if(DEFS)
  string(REPLACE "|" ";" defs "${DEFS}")
  list(TRANSFORM defs PREPEND -D)
  list(APPEND args ${defs})
endif()
if(NOT EXPECT)
  list(APPEND args -Werror)
endif()

# The C locale keeps the compiler's quotes plain.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CXX} ${args} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)

if(NOT EXPECT)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "must compile cleanly, but:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "compiled, but must be refused with: ${EXPECT}\n${out}")
elseif(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "refused, but not with: ${EXPECT}\n${out}")
endif()
