# 32-bit Windows through Debian's MinGW-w64 cross compiler (g++-mingw-w64-i686-posix); the programs
# run under Wine (cmake/wine-run.sh), in a private prefix inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KTPNM_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KTPNM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTPNM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KTPNM_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KTPNM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# printf and its kin as C99 has them (%zu, %lld), not as the old system C runtime has them.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# The compiler's runtime (libgcc, libstdc++, winpthread) is linked in, so the DLL and the programs
# need nothing beside them but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
