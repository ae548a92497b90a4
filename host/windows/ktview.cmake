# ktview.exe: the same tool as on Linux, built from the same sources with the Windows files of
# what differs. It sits beside ktpnm.dll, which it loads by default. Under Wine it reads and
# converts every bundled sample.
set_target_properties(ktview PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:ktpnm>)

# nlohmann's JSON library is headers only: the build machine's copy serves the cross build too,
# through a folder that holds nothing else, so no other header of the build machine is seen.
find_path(KTPNM_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT KTPNM_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "ktview needs nlohmann's JSON headers (nlohmann-json3-dev) on the build machine")
endif()
set(KTPNM_JSON_ONLY_DIR ${CMAKE_CURRENT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${KTPNM_JSON_ONLY_DIR})
file(CREATE_LINK ${KTPNM_JSON_INCLUDE_DIR}/nlohmann ${KTPNM_JSON_ONLY_DIR}/nlohmann SYMBOLIC)
target_include_directories(ktview SYSTEM PRIVATE ${KTPNM_JSON_ONLY_DIR})

if(KTPNM_BUILD_TESTS)
    add_test(NAME ktview_exe_reads_every_sample COMMAND ktview --verify ${KTPNM_SAMPLE_FILES})
    add_test(NAME ktview_exe_describes_a_sample COMMAND ktview --info ${PROJECT_SOURCE_DIR}/samples/rings.pgm)
    set_tests_properties(ktview_exe_describes_a_sample PROPERTIES
        PASS_REGULAR_EXPRESSION "image +160 x 96 pixels, grey, 8 bits per pixel")
    add_test(NAME ktview_exe_traces_the_calls COMMAND ktview --trace --verify ${PROJECT_SOURCE_DIR}/samples/checker.pbm)
    set_tests_properties(ktview_exe_traces_the_calls PROPERTIES PASS_REGULAR_EXPRESSION "KtStreamRead")
    add_test(NAME ktview_exe_refuses_what_is_not_netpbm COMMAND ktview --verify ${PROJECT_SOURCE_DIR}/README.md)
    set_tests_properties(ktview_exe_refuses_what_is_not_netpbm PROPERTIES
        PASS_REGULAR_EXPRESSION "README.md: is not a Netpbm file")
    list(JOIN KTPNM_SAMPLE_FILES "|" samples_argument)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator_argument)
    add_test(NAME ktview_exe_converts_every_sample
             COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator_argument}" -DKTVIEW=$<TARGET_FILE:ktview>
                     "-DSAMPLES=${samples_argument}" -DOUT=${CMAKE_CURRENT_BINARY_DIR}/sample-pngs
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/converts_every_sample.cmake)
    # rings.pgm holds the bytes that text mode would take for line ends and for the end of the file.
    add_test(NAME ktview_exe_reads_standard_input
             COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator_argument}" -DKTVIEW=$<TARGET_FILE:ktview>
                     -DSAMPLE=${PROJECT_SOURCE_DIR}/samples/rings.pgm -DOUT=${CMAKE_CURRENT_BINARY_DIR}/stdin-pngs
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/reads_standard_input.cmake)
    # What ktview.exe does to the files around the ones it writes.
    include(GoogleTest)
    add_executable(ktview_exe_tests windows/ktview_exe_test.cpp)
    ktpnm_target_defaults(ktview_exe_tests)
    target_compile_definitions(ktview_exe_tests PRIVATE KTVIEW_PATH="$<TARGET_FILE:ktview>"
                                                        KTPNM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(ktview_exe_tests PRIVATE gtest gtest_main)
    add_dependencies(ktview_exe_tests ktview)
    gtest_discover_tests(ktview_exe_tests DISCOVERY_TIMEOUT 60 ${KTPNM_TEST_PROPERTIES})
    foreach(test ktview_exe_reads_every_sample ktview_exe_describes_a_sample ktview_exe_traces_the_calls
                 ktview_exe_refuses_what_is_not_netpbm ktview_exe_converts_every_sample
                 ktview_exe_reads_standard_input)
        set_tests_properties(${test} ${KTPNM_TEST_PROPERTIES})
    endforeach()
endif()
