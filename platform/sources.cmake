# The platform layer of the library: one form of each file per platform, chosen here.
if(WIN32)
    set(KTPNM_PLATFORM_SOURCES platform/memory_windows.cpp platform/loader_hooks_windows.cpp)
else()
    set(KTPNM_PLATFORM_SOURCES platform/memory_linux.cpp platform/loader_hooks_linux.cpp)
endif()
list(APPEND KTPNM_PLATFORM_SOURCES platform/memory_faults.cpp platform/library_entry.cpp)
