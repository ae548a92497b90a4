# ktview's manual page renders without a warning, and names the options and exit codes that
# ktview --help names, and no others:
#   cmake -DGROFF=... -DPAGE=ktview.1 -DKTVIEW=... -P check_manual_page.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT GROFF)
    message(STATUS "groff is not installed: the manual page is not rendered")
    return()
endif()
# groff exits 0 when it only warns: what it writes to standard error counts.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff -man -ww -z ${PAGE} (${status}):\n${warnings}")
endif()

execute_process(COMMAND ${KTVIEW} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ktview --help failed (${status})")
endif()
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")

# The names found in each, sorted and without repeats.
function(names_in text pattern prefix_length out)
    string(REGEX MATCHALL "${pattern}" found "${text}")
    set(names "")
    foreach(match IN LISTS found)
        string(SUBSTRING "${match}" ${prefix_length} -1 name)
        string(REGEX REPLACE "^[^a-zA-Z0-9+-]+|[^a-zA-Z0-9+-]+$" "" name "${name}")
        list(APPEND names "${name}")
    endforeach()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(expect_same what page_names help_names)
    if(NOT "${page_names}" STREQUAL "${help_names}")
        message(FATAL_ERROR "the manual page's ${what} are not those of ktview --help:\n"
                            "  page: ${page_names}\n  help: ${help_names}")
    endif()
endfunction()

names_in("${help}" "--[a-z][a-z-]*" 0 help_long)
names_in("${page}" "--[a-z][a-z-]*" 0 page_long)
expect_same("long options" "${page_long}" "${help_long}")
# Short options: -x on an option line of the help; in the page, -x with no letter after it.
names_in("${help}" "\n  -[a-zA-Z]," 3 help_short)
names_in("${page}" "[^a-zA-Z0-9-]-[a-zA-Z][^a-zA-Z0-9-]" 1 page_short)
expect_same("short options" "${page_short}" "${help_short}")
names_in("${help}" "\n *[0-9]+(\\+N)?  " 1 help_codes)
names_in("${page}" "\n\\.B [0-9]+(\\+N)?\n" 4 page_codes)
expect_same("exit codes" "${page_codes}" "${help_codes}")
list(LENGTH help_long long_count)
list(LENGTH help_codes code_count)
message(STATUS "the manual page renders cleanly and names ${long_count} long options and ${code_count} exit codes")
