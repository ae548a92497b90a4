# ktview.exe reads standard input as the bytes it holds, from a pipe and from a redirected file,
# and writes the PNG it writes for the file named, byte for byte; from a pipe also when every row
# is read again from restart points (--check-restart), through the copy of the pipe.
# Variables: EMULATOR (a |-separated command), KTVIEW, SAMPLE, OUT.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

function(expect_success code err what)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "ktview.exe ${what} failed (${code}):\n${err}")
    endif()
endfunction()

execute_process(COMMAND ${emulator} ${KTVIEW} "${SAMPLE}" -o "${OUT}/named.png" RESULT_VARIABLE code ERROR_VARIABLE err)
expect_success("${code}" "${err}" "on the file named")
execute_process(COMMAND cat "${SAMPLE}" COMMAND ${emulator} ${KTVIEW} - -o "${OUT}/piped.png"
                RESULT_VARIABLE code ERROR_VARIABLE err)
expect_success("${code}" "${err}" "from a pipe")
execute_process(COMMAND ${emulator} ${KTVIEW} - -o "${OUT}/redirected.png" INPUT_FILE "${SAMPLE}"
                RESULT_VARIABLE code ERROR_VARIABLE err)
expect_success("${code}" "${err}" "from a redirected file")
execute_process(COMMAND cat "${SAMPLE}" COMMAND ${emulator} ${KTVIEW} --check-restart - -o "${OUT}/restarted.png"
                RESULT_VARIABLE code ERROR_VARIABLE err)
expect_success("${code}" "${err}" "with --check-restart from a pipe")

file(SHA256 "${OUT}/named.png" want)
foreach(png piped redirected restarted)
    file(SHA256 "${OUT}/${png}.png" have)
    if(NOT have STREQUAL want)
        message(FATAL_ERROR "${png}.png differs from the PNG of the file named")
    endif()
endforeach()
file(REMOVE_RECURSE "${OUT}")
