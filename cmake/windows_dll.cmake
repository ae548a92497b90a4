# The library as a Windows DLL: ktpnm.dll with the import library libktpnm.dll.a. Its exports come
# from a module-definition file written from the list of exported names in api/exports.map, so
# the two platforms export the same names from one list: undecorated C names, each bound to the
# DLL's own routine.
file(STRINGS ${PROJECT_SOURCE_DIR}/api/exports.map KTPNM_MAP_LINES REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*;")
set(KTPNM_DEF_TEXT "LIBRARY ktpnm.dll\nEXPORTS\n")
foreach(line IN LISTS KTPNM_MAP_LINES)
    string(STRIP "${line}" name)
    string(REPLACE ";" "" name "${name}")
    string(APPEND KTPNM_DEF_TEXT "    ${name}\n")
endforeach()
set(KTPNM_DEF_FILE ${PROJECT_BINARY_DIR}/ktpnm.def)
file(CONFIGURE OUTPUT ${KTPNM_DEF_FILE} CONTENT "${KTPNM_DEF_TEXT}" @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/api/exports.map)

set_target_properties(ktpnm PROPERTIES
    PREFIX ""
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a"
    LINK_DEPENDS ${KTPNM_DEF_FILE})
target_link_options(ktpnm PRIVATE ${KTPNM_DEF_FILE} -Wl,--no-undefined)
