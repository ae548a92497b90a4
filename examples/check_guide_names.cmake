# The host guide names only what the public header declares: every KT_ constant, Kt name and So
# routine type in docs/hosts.md is in include/ktpnm.h, so a renamed or removed name fails here.
#   cmake -DGUIDE=docs/hosts.md -DHEADER=include/ktpnm.h -P check_guide_names.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${GUIDE} guide)
file(READ ${HEADER} header)
string(REGEX MATCHALL "KT_[A-Z0-9_]*[A-Z0-9]|kKt[A-Za-z]+|Kt[A-Z][A-Za-z]*|So[A-Z][A-Za-z]*Fn" names "${guide}")
list(REMOVE_DUPLICATES names)
set(missing "")
foreach(name IN LISTS names)
    if(NOT header MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
        list(APPEND missing ${name})
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "${GUIDE} names what ${HEADER} does not declare: ${missing}")
endif()
list(LENGTH names count)
message(STATUS "the ${count} names of the header that ${GUIDE} uses are all declared")
