# The tests of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/wine-run.sh)
# in a private prefix inside the build tree. A fixture boots it and keeps its server up for the
# whole run, and stops the server after the last test; every test requires it.
add_test(NAME wine_server_start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --boot)
add_test(NAME wine_server_stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
set(KTPNM_TEST_PROPERTIES PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 120)
