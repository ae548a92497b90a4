# The bundled samples and their committed row digests (samples/row-digests.txt), and a test that a
# program which prints digests of the delivered rows prints exactly those:
#   ktpnm_add_row_digest_test(NAME COMMAND program argument... [EACH])
# The program gets the samples after its arguments, all in one run, or with EACH one run for each;
# it runs under the build's emulator where there is one. KTPNM_ROW_DIGEST_ARGUMENTS holds the
# script's arguments of the last test added, for a target that rewrites the file.
file(GLOB KTPNM_SAMPLE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/samples/*.pbm ${PROJECT_SOURCE_DIR}/samples/*.pgm
     ${PROJECT_SOURCE_DIR}/samples/*.ppm)
list(SORT KTPNM_SAMPLE_FILES)
set(KTPNM_ROW_DIGESTS ${PROJECT_SOURCE_DIR}/samples/row-digests.txt)
set(KTPNM_CHECK_ROW_DIGESTS ${CMAKE_CURRENT_LIST_DIR}/check_row_digests.cmake)

function(ktpnm_add_row_digest_test name)
    cmake_parse_arguments(PARSE_ARGV 1 digest "EACH" "" "COMMAND")
    # Lists reach the script as single arguments; a list separator would split them.
    list(JOIN KTPNM_SAMPLE_FILES "|" samples)
    list(JOIN digest_COMMAND "|" command)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator)
        set(command "${emulator}|${command}")
    endif()
    set(arguments "-DCOMMAND=${command}" "-DSAMPLES=${samples}" -DGOLDEN=${KTPNM_ROW_DIGESTS}
                  -DEACH=${digest_EACH})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${arguments} -P ${KTPNM_CHECK_ROW_DIGESTS})
    if(KTPNM_TEST_PROPERTIES)
        set_tests_properties(${name} ${KTPNM_TEST_PROPERTIES})
    endif()
    set(KTPNM_ROW_DIGEST_ARGUMENTS ${arguments} PARENT_SCOPE)
endfunction()
