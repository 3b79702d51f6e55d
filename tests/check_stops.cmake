# Runs PROGRAM (with ARGS, if given) and passes only when it both prints
# REPORT (on either stream) and stops with a nonzero status: a sanitizer
# that reports and lets the program go on is no check at all.
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT "${out}${err}" MATCHES "${REPORT}")
  message(FATAL_ERROR "no \"${REPORT}\" report (status ${rc}):\n${out}${err}")
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "reported \"${REPORT}\" but did not stop:\n${out}${err}")
endif()
message(STATUS "reported \"${REPORT}\" and stopped (status ${rc})")
