# Installed package files: a CMake package configuration (find_package(ktpnm) gives ktpnm::ktpnm)
# and a pkg-config file. Both find the library relative to where they are installed, so the tree
# can be installed under any prefix, also one given only at install time.
include(CMakePackageConfigHelpers)

set(KTPNM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ktpnm)
install(EXPORT ktpnmTargets NAMESPACE ktpnm:: DESTINATION ${KTPNM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ktpnmConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ktpnmConfig.cmake INSTALL_DESTINATION ${KTPNM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ktpnmConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ktpnmConfig.cmake ${PROJECT_BINARY_DIR}/ktpnmConfigVersion.cmake
    DESTINATION ${KTPNM_CMAKE_DIR})

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(KTPNM_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(KTPNM_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    set(KTPNM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(KTPNM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(RELATIVE_PATH KTPNM_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ktpnm.pc.in ${PROJECT_BINARY_DIR}/ktpnm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ktpnm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
