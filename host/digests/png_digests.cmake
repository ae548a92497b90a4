# What ktview's PNG of every bundled sample holds (its header, palette and rows as stored), compared
# with the lines committed in samples/png-digests.txt. The native build compresses with libdeflate
# and the Windows build (under Wine) with zlib, so their PNGs differ in bytes: both compare what the
# PNGs hold with the same file instead, so both write the same layouts and pixels.
# `cmake --build build/default --target update_png_digests` rewrites the file from the native ktview.
# Needs cmake/row_digests.cmake (the samples and the comparison) and the ktview target.
add_executable(ktview_png_digests digests/png_digests.cpp)
ktpnm_target_defaults(ktview_png_digests)
target_link_libraries(ktview_png_digests PRIVATE ktpnm_host ZLIB::ZLIB)

list(JOIN KTPNM_SAMPLE_FILES "|" png_digest_samples)
set(png_digest_ktview $<TARGET_FILE:ktview>)
set(png_digest_command $<TARGET_FILE:ktview_png_digests>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" png_digest_emulator)
    set(png_digest_ktview "${png_digest_emulator}|${png_digest_ktview}")
    set(png_digest_command "${png_digest_emulator}|${png_digest_command}")
endif()
set(png_digest_arguments
    "-DKTVIEW=${png_digest_ktview}"
    "-DCOMMAND=${png_digest_command}"
    "-DSAMPLES=${png_digest_samples}"
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/sample-png-digests
    -DGOLDEN=${PROJECT_SOURCE_DIR}/samples/png-digests.txt
    -DCHECK=${KTPNM_CHECK_ROW_DIGESTS})
set(png_digest_script ${CMAKE_CURRENT_SOURCE_DIR}/digests/check_png_digests.cmake)
add_test(NAME sample_pngs_match_the_committed_digests
         COMMAND ${CMAKE_COMMAND} ${png_digest_arguments} -P ${png_digest_script})
if(KTPNM_TEST_PROPERTIES)
    set_tests_properties(sample_pngs_match_the_committed_digests ${KTPNM_TEST_PROPERTIES})
endif()
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(update_png_digests
        COMMAND ${CMAKE_COMMAND} ${png_digest_arguments} -DUPDATE=ON -P ${png_digest_script}
        DEPENDS ktview_png_digests ktview ktpnm
        VERBATIM)
endif()
