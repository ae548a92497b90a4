# The tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/wine-run.sh)
# in a private prefix inside the build tree. A fixture boots it and keeps its server up for the
# whole run, and stops the server after the last test; every test requires it.
add_test(NAME wine_server_start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --boot)
add_test(NAME wine_server_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
set(KTPNM_TEST_PROPERTIES PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 120)

# A host linked against the import library, beside the DLL so that the loader finds it.
add_executable(ktpnm_import_consumer ${PROJECT_SOURCE_DIR}/tests/windows/import_consumer.c)
set_target_properties(ktpnm_import_consumer PROPERTIES
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:ktpnm>)
target_compile_options(ktpnm_import_consumer PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(ktpnm_import_consumer PRIVATE ktpnm)
add_test(NAME import_library_links_a_host COMMAND ktpnm_import_consumer)
set_tests_properties(import_library_links_a_host ${KTPNM_TEST_PROPERTIES})

# A program that crashes ends at once with a failure: Wine starts no debugger and shows no dialog.
add_executable(ktpnm_crashing_program ${PROJECT_SOURCE_DIR}/tests/windows/crashing_program.c)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" emulator_argument)
add_test(NAME a_crash_under_wine_ends_at_once
         COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator_argument}" -DPROGRAM=$<TARGET_FILE:ktpnm_crashing_program>
                 -DLIMIT=60 -P ${PROJECT_SOURCE_DIR}/tests/windows/expect_crash_ends.cmake)
set_tests_properties(a_crash_under_wine_ends_at_once ${KTPNM_TEST_PROPERTIES})
