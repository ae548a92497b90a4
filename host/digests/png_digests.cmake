# What ktview's PNG of every bundled sample holds (its header, palette and rows as stored), compared
# with the lines committed in samples/png-digests.txt. The native build compresses with libdeflate
# and the Windows build (under Wine) with zlib, so their PNGs differ in bytes: both compare what the
# PNGs hold with the same file instead, so both write the same layouts and pixels.
# `cmake --build build/default --target update_png_digests` rewrites the file from the native ktview.
# Needs row_digests.cmake (the samples and the emulator) and the ktview target.
add_executable(ktview_png_digests digests/png_digests.cpp)
ktpnm_target_defaults(ktview_png_digests)
target_link_libraries(ktview_png_digests PRIVATE ktpnm_host ZLIB::ZLIB)

set(png_digest_arguments
    "-DEMULATOR=${emulator_argument}"
    -DKTVIEW=$<TARGET_FILE:ktview>
    -DTOOL=$<TARGET_FILE:ktview_png_digests>
    "-DSAMPLES=${sample_argument}"
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/sample-png-digests
    -DGOLDEN=${PROJECT_SOURCE_DIR}/samples/png-digests.txt)
add_test(NAME sample_pngs_match_the_committed_digests
         COMMAND ${CMAKE_COMMAND} ${png_digest_arguments} -P ${CMAKE_CURRENT_SOURCE_DIR}/digests/check_row_digests.cmake)
if(KTPNM_TEST_PROPERTIES)
    set_tests_properties(sample_pngs_match_the_committed_digests ${KTPNM_TEST_PROPERTIES})
endif()
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(update_png_digests
        COMMAND ${CMAKE_COMMAND} ${png_digest_arguments} -DUPDATE=ON -P ${CMAKE_CURRENT_SOURCE_DIR}/digests/check_row_digests.cmake
        DEPENDS ktview_png_digests ktview ktpnm
        VERBATIM)
endif()
