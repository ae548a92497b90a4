# The rows of every bundled sample, as a host that loads the built library sees them, compared with
# the digests committed in samples/row-digests.txt. The native build and the Windows build (under
# Wine) compare with the same file, so both libraries deliver the same rows.
# `cmake --build build/default --target update_row_digests` rewrites the file from the native library.
add_executable(ktpnm_row_digests digests/row_digests.cpp)
ktpnm_target_defaults(ktpnm_row_digests)
target_link_libraries(ktpnm_row_digests PRIVATE ktpnm_host)
add_dependencies(ktpnm_row_digests ktpnm)

ktpnm_add_row_digest_test(sample_rows_match_the_committed_digests
                          COMMAND $<TARGET_FILE:ktpnm_row_digests> $<TARGET_FILE:ktpnm>)
if(NOT CMAKE_CROSSCOMPILING)
    add_custom_target(update_row_digests
        COMMAND ${CMAKE_COMMAND} ${KTPNM_ROW_DIGEST_ARGUMENTS} -DUPDATE=ON -P ${KTPNM_CHECK_ROW_DIGESTS}
        DEPENDS ktpnm_row_digests ktpnm
        VERBATIM)
endif()
