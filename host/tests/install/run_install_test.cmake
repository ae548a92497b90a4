# Installs the build tree into a fresh prefix and builds the minimal example host against the
# installed tree, once through the CMake package, once with the library's sources added to its own
# build and twice through pkg-config (linked, and loading the installed library); then runs the
# installed ktview.
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, LIBDIR, MANDIR, C_COMPILER, CXX_COMPILER, EXTRA_FLAGS.
cmake_minimum_required(VERSION 3.25)

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
    endif()
    set(OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(libdir "${prefix}/${LIBDIR}")
expect_file("${prefix}/include/ktpnm.h")
expect_file("${prefix}/bin/ktview")
expect_file("${prefix}/${MANDIR}/man1/ktview.1")
expect_file("${libdir}/libktpnm.so.1")
expect_file("${libdir}/pkgconfig/ktpnm.pc")
expect_file("${libdir}/cmake/ktpnm/ktpnmConfig.cmake")
expect_file("${libdir}/cmake/ktpnm/ktpnmConfigVersion.cmake")
foreach(link libktpnm.so libktpnm.so.1)
    if(NOT IS_SYMLINK "${libdir}/${link}")
        message(FATAL_ERROR "${link} is not a symbolic link")
    endif()
endforeach()

# The minimal example host, linked, prints the committed digests of a sample's rows.
set(sample "${SOURCE_DIR}/samples/plain-bars.ppm")
file(READ "${SOURCE_DIR}/samples/row-digests.txt" digests)
string(REGEX MATCH "plain-bars\\.ppm [^\n]*\n(  [^\n]*\n)*" want "${digests}")
set(example "${SOURCE_DIR}/examples/minimal_host.c")
function(expect_digests what)
    if(NOT OUTPUT STREQUAL want)
        message(FATAL_ERROR "${what} printed:\n${OUTPUT}\ninstead of:\n${want}")
    endif()
endfunction()

# Through the CMake package.
run("configuring the CMake consumer" ${CMAKE_COMMAND} -S "${SOURCE_DIR}/host/tests/install/consumer"
    -B "${WORK_DIR}/consumer" "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("building the CMake consumer" ${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run("the CMake consumer" "${WORK_DIR}/consumer/minimal_host" "${sample}")
expect_digests("the CMake consumer")

# With the library's sources as part of the host's own build, under the same target name.
run("configuring the add_subdirectory consumer" ${CMAKE_COMMAND} -S "${SOURCE_DIR}/host/tests/install/consumer"
    -B "${WORK_DIR}/subdirectory" "-DKTPNM_SOURCE_DIR=${SOURCE_DIR}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${EXTRA_FLAGS}")
run("building the add_subdirectory consumer" ${CMAKE_COMMAND} --build "${WORK_DIR}/subdirectory" --target minimal_host)
run("the add_subdirectory consumer" "${WORK_DIR}/subdirectory/minimal_host" "${sample}")
expect_digests("the add_subdirectory consumer")

# Through pkg-config, with the compiler called directly: linked, and loading the installed library.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run("pkg-config" pkg-config --cflags --libs ktpnm)
separate_arguments(flags UNIX_COMMAND "${OUTPUT}")
run("pkg-config --cflags" pkg-config --cflags ktpnm)
separate_arguments(cflags UNIX_COMMAND "${OUTPUT}")
run("pkg-config libdir" pkg-config --variable=libdir ktpnm)
string(STRIP "${OUTPUT}" pc_libdir)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run("building the pkg-config consumer" "${C_COMPILER}" -std=c99 ${extra} -DKTPNM_EXAMPLE_LINKED "${example}" ${flags}
    "-Wl,-rpath,${pc_libdir}" -o "${WORK_DIR}/minimal_host_pc")
run("the pkg-config consumer" "${WORK_DIR}/minimal_host_pc" "${sample}")
expect_digests("the pkg-config consumer")
run("building the loading consumer" "${C_COMPILER}" -std=c99 ${extra} "${example}" ${cflags} -ldl
    -o "${WORK_DIR}/minimal_host_loading")
run("the loading consumer" "${WORK_DIR}/minimal_host_loading" --library "${libdir}/libktpnm.so.1" "${sample}")
expect_digests("the loading consumer")

# The installed ktview finds the installed library on its own.
run("the installed ktview" "${prefix}/bin/ktview" --version)
string(FIND "${OUTPUT}" ", ${prefix}/bin/../" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the installed ktview did not load the installed filter:\n${OUTPUT}")
endif()
run("the installed ktview" "${prefix}/bin/ktview" "${sample}" -o "${WORK_DIR}/bars.png")
expect_file("${WORK_DIR}/bars.png")
# Its run path is relative to it alone: nothing of the prefix the build was configured for.
find_program(READELF readelf)
if(READELF)
    run("readelf" "${READELF}" -d "${prefix}/bin/ktview")
    string(REGEX MATCHALL "(RPATH|RUNPATH)[^\n]*\[[^]\n]*\]" paths "${OUTPUT}")
    foreach(entry IN LISTS paths)
        string(REGEX REPLACE ".*\[(.*)\]" "\\1" list "${entry}")
        string(REPLACE ":" ";" list "${list}")
        foreach(folder IN LISTS list)
            if(NOT folder MATCHES "^\\$ORIGIN(/|$)")
                message(FATAL_ERROR "the installed ktview's run path holds ${folder}, not relative to it")
            endif()
        endforeach()
    endforeach()
endif()
# Copied beside the library, ktview loads that copy.
file(MAKE_DIRECTORY "${WORK_DIR}/beside")
file(COPY "${prefix}/bin/ktview" "${libdir}/libktpnm.so.1" DESTINATION "${WORK_DIR}/beside" FOLLOW_SYMLINK_CHAIN)
run("a ktview copied beside the library" "${WORK_DIR}/beside/ktview" --version)
string(FIND "${OUTPUT}" ", ${WORK_DIR}/beside/libktpnm.so.1, built" at)
if(at EQUAL -1)
    message(FATAL_ERROR "a ktview copied beside the library did not load it:\n${OUTPUT}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed tree works")
