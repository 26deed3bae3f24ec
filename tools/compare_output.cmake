# Runs one example script through qvsdm-run and compares what it prints
# with the example's golden file; on a difference, shows it as a diff.
#   -DRUNNER= -DSCRIPT= -DEXPECTED= -DACTUAL= [-DEMULATOR=] [-DDIFF=] [-DUPDATE=ON]
execute_process(
  COMMAND ${EMULATOR} ${RUNNER} ${SCRIPT}
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _status)
# The same text whatever line ends the platform writes.
string(REPLACE "\r\n" "\n" _output "${_output}")
string(REPLACE "\r\n" "\n" _errors "${_errors}")
if(NOT _errors STREQUAL "")
  string(APPEND _output "--- standard error\n${_errors}")
endif()
if(NOT _status MATCHES "^[01]$")
  message(FATAL_ERROR "qvsdm-run ${SCRIPT} failed (${_status}):\n${_output}")
endif()

if(UPDATE)
  file(WRITE ${EXPECTED} "${_output}")
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()

file(WRITE ${ACTUAL} "${_output}")
if(NOT EXISTS ${EXPECTED})
  message(FATAL_ERROR "no golden file ${EXPECTED}; the output is in ${ACTUAL}")
endif()
file(READ ${EXPECTED} _expected)
string(REPLACE "\r\n" "\n" _expected "${_expected}")
if(_expected STREQUAL _output)
  return()
endif()
# The diff goes straight to the test's output: a message would rewrap it.
if(DIFF)
  execute_process(COMMAND ${DIFF} -u --label expected --label now ${EXPECTED} ${ACTUAL})
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "the output is now:")
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${ACTUAL})
endif()
message(FATAL_ERROR "the output of ${SCRIPT} differs from ${EXPECTED} "
                    "(the output is kept in ${ACTUAL})")
