# The host layer: the one in-process host that ktview, the tests, the bench and the fuzz targets
# drive the filter with: its host files over descriptors and memory, and the call sequence through
# the platform's loader (dlopen, or LoadLibrary on Windows). Its loader and descriptor reads are one
# file for each platform.
if(WIN32)
    set(KTPNM_HOST_PLATFORM windows)
    set(KTPNM_FILTER_FILE_NAME ktpnm.dll)
else()
    set(KTPNM_HOST_PLATFORM linux)
    set(KTPNM_FILTER_FILE_NAME libktpnm.so.${PROJECT_VERSION_MAJOR})
endif()

add_library(ktpnm_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/descriptor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filter_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recognition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/restart_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/so_routines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/descriptor_${KTPNM_HOST_PLATFORM}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library_loader_${KTPNM_HOST_PLATFORM}.cpp)
ktpnm_target_defaults(ktpnm_host)
target_include_directories(ktpnm_host PUBLIC ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(ktpnm_host PRIVATE KTPNM_SONAME="${KTPNM_FILTER_FILE_NAME}")
target_link_libraries(ktpnm_host PUBLIC ${CMAKE_DL_LIBS})
