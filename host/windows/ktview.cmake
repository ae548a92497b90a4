# ktview.exe: the reference host on Windows, without PNG output (--info and --trace). It sits
# beside ktpnm.dll, which it loads by default. Under Wine it reads every bundled sample.
add_executable(ktview windows/ktview_main.cpp)
ktpnm_target_defaults(ktview)
target_compile_definitions(ktview PRIVATE KTVIEW_VERSION="${PROJECT_VERSION}")
target_link_libraries(ktview PRIVATE ktpnm_host)
set_target_properties(ktview PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:ktpnm>)
add_dependencies(ktview ktpnm)
install(TARGETS ktview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(KTPNM_BUILD_TESTS)
    add_test(NAME ktview_exe_reads_every_sample COMMAND ktview ${KTPNM_SAMPLE_FILES})
    add_test(NAME ktview_exe_describes_a_sample COMMAND ktview --info ${PROJECT_SOURCE_DIR}/samples/rings.pgm)
    set_tests_properties(ktview_exe_describes_a_sample PROPERTIES
        PASS_REGULAR_EXPRESSION "image +160 x 96, grey, 8 bits per pixel")
    add_test(NAME ktview_exe_traces_the_calls COMMAND ktview --trace ${PROJECT_SOURCE_DIR}/samples/checker.pbm)
    set_tests_properties(ktview_exe_traces_the_calls PROPERTIES PASS_REGULAR_EXPRESSION "KtStreamRead")
    add_test(NAME ktview_exe_refuses_what_is_not_netpbm COMMAND ktview ${PROJECT_SOURCE_DIR}/README.md)
    set_tests_properties(ktview_exe_refuses_what_is_not_netpbm PROPERTIES
        PASS_REGULAR_EXPRESSION "README.md: not a Netpbm file")
    foreach(test ktview_exe_reads_every_sample ktview_exe_describes_a_sample ktview_exe_traces_the_calls
                 ktview_exe_refuses_what_is_not_netpbm)
        set_tests_properties(${test} ${KTPNM_TEST_PROPERTIES})
    endforeach()
endif()
