# Runs one example program with the build's shell and fails unless it exits
# with 0 and its output has a line matching EXPECT (a CMake regular
# expression).  Called as cmake -DSHELL=... -DSCRIPT=... -DEXPECT=... -P.
execute_process(COMMAND ${SHELL} ${SCRIPT}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message("${output}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${SCRIPT} ended with ${status}:\n${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${SCRIPT} wrote to standard error:\n${errors}")
endif()
string(REGEX MATCH "(^|\n)${EXPECT}(\n|$)" found "${output}")
if(found STREQUAL "")
  message(FATAL_ERROR "${SCRIPT}: no line of the output matches '${EXPECT}'")
endif()
