# Runs the race probe (-DPROBE=path) and passes only when ThreadSanitizer reported the race
# and that report, not the probe's own test, failed the process.
execute_process(COMMAND "${PROBE}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT err MATCHES "ThreadSanitizer: data race")
  message(FATAL_ERROR "no data race reported (status ${status}):\n${out}\n${err}")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] 1 test")
  message(FATAL_ERROR "the probe's own test did not pass (status ${status}):\n${out}")
endif()
if(status STREQUAL "0")
  message(FATAL_ERROR "a reported data race ended the test process with status 0:\n${err}")
endif()
message(STATUS "the reported race failed the test process with status ${status}")
