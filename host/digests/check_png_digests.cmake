# Converts the bundled samples with ktview into the folder OUT and compares what the PNG digest
# program prints of those PNGs with the lines committed beside the samples:
#   cmake -DKTVIEW=emulator|ktview -DCOMMAND=emulator|program -DSAMPLES=a.pbm|b.pgm -DOUT=...
#         -DGOLDEN=... -DCHECK=check_row_digests.cmake [-DUPDATE=ON] -P check_png_digests.cmake
# KTVIEW, COMMAND and SAMPLES are lists separated by "|". The comparison is the row digests' own.
string(REPLACE "|" ";" ktview "${KTVIEW}")
string(REPLACE "|" ";" samples "${SAMPLES}")
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${ktview} ${samples} -o "${OUT}/" ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ktview failed (${status}):\n${errors}")
endif()
set(pngs)
foreach(sample IN LISTS samples)
    get_filename_component(stem "${sample}" NAME_WE)
    list(APPEND pngs "${OUT}/${stem}.png")
endforeach()
list(JOIN pngs "|" SAMPLES)
set(EACH OFF)
include(${CHECK})
