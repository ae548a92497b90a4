# The rows of every bundled sample, as a host that loads the built library sees them, compared with
# the digests committed in samples/row-digests.txt. The native build and the Windows build (under
# Wine) compare with the same file, so both libraries deliver the same rows.
# `cmake --build build/default --target update_row_digests` rewrites the file from the native library.
add_executable(ktpnm_row_digests digests/row_digests.cpp)
ktpnm_target_defaults(ktpnm_row_digests)
target_link_libraries(ktpnm_row_digests PRIVATE ktpnm_host)
add_dependencies(ktpnm_row_digests ktpnm)

file(GLOB KTPNM_SAMPLE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/samples/*.pbm ${PROJECT_SOURCE_DIR}/samples/*.pgm
     ${PROJECT_SOURCE_DIR}/samples/*.ppm)
list(SORT KTPNM_SAMPLE_FILES)
# Passed to the script as one argument; a list separator would split it.
list(JOIN KTPNM_SAMPLE_FILES "|" sample_argument)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator_argument)
set(KTPNM_ROW_DIGESTS ${PROJECT_SOURCE_DIR}/samples/row-digests.txt)
set(row_digest_arguments
    "-DEMULATOR=${emulator_argument}"
    -DTOOL=$<TARGET_FILE:ktpnm_row_digests>
    -DLIBRARY=$<TARGET_FILE:ktpnm>
    "-DSAMPLES=${sample_argument}"
    -DGOLDEN=${KTPNM_ROW_DIGESTS})
add_test(NAME sample_rows_match_the_committed_digests
         COMMAND ${CMAKE_COMMAND} ${row_digest_arguments} -P ${CMAKE_CURRENT_SOURCE_DIR}/digests/check_row_digests.cmake)
if(KTPNM_TEST_PROPERTIES)
    set_tests_properties(sample_rows_match_the_committed_digests ${KTPNM_TEST_PROPERTIES})
endif()
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(update_row_digests
        COMMAND ${CMAKE_COMMAND} ${row_digest_arguments} -DUPDATE=ON -P ${CMAKE_CURRENT_SOURCE_DIR}/digests/check_row_digests.cmake
        DEPENDS ktpnm_row_digests ktpnm
        VERBATIM)
endif()
