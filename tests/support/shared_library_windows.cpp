/*
 * Does the loader's work through LoadLibraryA, GetProcAddress and FreeLibrary, keeping the module
 * as an untyped handle_ that is null when nothing is loaded.
 */
#include <windows.h>

#include "support/shared_library.h"

namespace kttest {
namespace {

// Reads the thread's last error, so it must run before another API call can replace it.
std::string LastLoaderError() { return "Windows error " + std::to_string(GetLastError()); }

HMODULE AsModule(void *handle) { return static_cast<HMODULE>(handle); }

}  // namespace

SharedLibrary::SharedLibrary(const char *path, Scope) : handle_(LoadLibraryA(path)) {
    if (handle_ == nullptr) error_ = LastLoaderError();
}

SharedLibrary::~SharedLibrary() { unload(); }

void *SharedLibrary::symbol(const char *name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(AsModule(handle_), name));
}

bool SharedLibrary::unload() {
    if (handle_ == nullptr) return true;
    const bool closed = FreeLibrary(AsModule(handle_)) != FALSE;
    if (!closed) error_ = LastLoaderError();
    handle_ = nullptr;
    return closed;
}

std::string SharedLibrary::FileHolding(const void *address) {
    HMODULE module = nullptr;
    // With the unchanged-refcount flag the lookup takes no reference, so nothing has to be freed
    // afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)) {
        return "?";
    }
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A path that does not fit is cut and reported as the full buffer size, so that count is
    // answered with "?" as well.
    return n == 0 || n >= sizeof path ? "?" : std::string(path, n);
}

}  // namespace kttest
