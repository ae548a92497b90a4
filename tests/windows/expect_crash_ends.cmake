# Runs PROGRAM under EMULATOR (a list separated by "|") and passes when it ends by itself within
# LIMIT seconds with a failure: a crash neither waits for input nor looks like success.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} INPUT_FILE /dev/null TIMEOUT ${LIMIT}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(status MATCHES "timeout")
    message(FATAL_ERROR "the crashed program was still running after ${LIMIT} s:\n${output}${errors}")
endif()
if(status EQUAL 0)
    message(FATAL_ERROR "the crashed program reported success:\n${output}${errors}")
endif()
message(STATUS "the crashed program ended at once with status ${status}")
